// Files on NT paths in the machine's state folder: create dispositions,
// reads and writes with the file position and end of file, case-insensitive
// names, access and share modes, and every way out of the folder refused.
#include <wdm.h>

#include <ksim/files.h>
#include <ksim/handles.h>
#include <ntifs.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/kernel_fixture.h"
#include "tests/support/nt_name.h"

namespace {

namespace fs = std::filesystem;

using Name = ktest::NtName;

constexpr ULONG kSync = FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE;

// Each test gets a fresh state folder, and the count of open file objects and handles is checked
// at teardown, so any test that leaves a handle open fails.
class FilesTest : public ktest::KernelTest {
 protected:
  // Order matters here: the state folder is set before the counts are taken, so objects the
  // fixture itself opens are not counted against the test.
  void SetUp() override {
    KernelTest::SetUp();
    // The state folder sits inside a folder of its own, so a file that got
    // out would show up next to it.
    outside_ = ksim::UseTemporaryStateFolder();
    // An empty result means no temporary folder was made, and every path built from it below would
    // be wrong.
    ASSERT_FALSE(outside_.empty());
    state_ = outside_ + "/state";
    ASSERT_TRUE(std::filesystem::create_directory(state_));
    // SetStateFolder refuses a folder that does not exist (see the first test), so the folder is
    // created on the host first.
    ASSERT_TRUE(ksim::SetStateFolder(state_));
    // Baselines taken after setup; TearDown compares against them, not against zero.
    files_ = ksim::OpenFileObjectCount();
    handles_ = ksim::OpenHandleCount();
  }
  void TearDown() override {
    // EXPECT rather than ASSERT, so both counts are reported and the temporary folder is still
    // removed.
    EXPECT_EQ(ksim::OpenFileObjectCount(), files_) << "file objects left open";
    EXPECT_EQ(ksim::OpenHandleCount(), handles_) << "handles left open";
    ksim::RemoveTemporaryStateFolder();
    KernelTest::TearDown();
  }

  // Every open is case-insensitive and yields a kernel handle; extraAttributes adds flags such as
  // OBJ_FORCE_ACCESS_CHECK, and root makes path relative to an open directory. The Name must
  // outlive ZwCreateFile because the object attributes point into it.
  NTSTATUS Open(std::u16string_view path, ACCESS_MASK access, ULONG share, ULONG disposition, ULONG options,
                HANDLE* file, ULONG_PTR* information = nullptr, HANDLE root = nullptr, ULONG extraAttributes = 0) {
    Name name(path);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, name.get(), OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE | extraAttributes, root,
                               nullptr);
    IO_STATUS_BLOCK iosb{};
    // A non-zero sentinel: if ZwCreateFile never writes Information, the caller's compare against
    // FILE_CREATED, FILE_OPENED and the rest fails instead of passing on a leftover value.
    iosb.Information = 0xBAD;
    NTSTATUS status = ZwCreateFile(file, access, &oa, &iosb, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                                   options, nullptr, 0);
    if (information) *information = iosb.Information;
    return status;
  }
  // An offset of -1 passes no byte offset, so the write goes to the handle's current position. Any
  // offset of zero or more is sent explicitly.
  static NTSTATUS Write(HANDLE file, const std::string& data, LONGLONG offset = -1, ULONG_PTR* done = nullptr) {
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at;
    at.QuadPart = offset;
    // The const_cast is only there because ZwWriteFile takes a non-const buffer; the data is only
    // read from it.
    NTSTATUS status = ZwWriteFile(file, nullptr, nullptr, nullptr, &iosb, const_cast<char*>(data.data()),
                                  static_cast<ULONG>(data.size()), offset >= 0 ? &at : nullptr, nullptr);
    if (done) *done = iosb.Information;
    return status;
  }
  // As in Write, -1 means read at the current position. iosbOut lets a test check Status and
  // Information directly, as the end-of-file read does.
  static NTSTATUS Read(HANDLE file, ULONG length, std::string* out, LONGLONG offset = -1,
                       IO_STATUS_BLOCK* iosbOut = nullptr) {
    // A filler byte fills the buffer, but only the first Information bytes are copied out. So
    // stale filler never shows up in out, and a failed read yields an empty string.
    std::string buffer(length, '\xCC');
    IO_STATUS_BLOCK iosb{};
    iosb.Information = 0xBAD;
    LARGE_INTEGER at;
    at.QuadPart = offset;
    NTSTATUS status = ZwReadFile(file, nullptr, nullptr, nullptr, &iosb, buffer.data(), length,
                                 offset >= 0 ? &at : nullptr, nullptr);
    out->assign(buffer.data(), NT_SUCCESS(status) ? iosb.Information : 0);
    if (iosbOut) *iosbOut = iosb;
    return status;
  }
  // The checks sit inside the helper, so a failing query is reported at the call site's test while
  // a zeroed structure is still returned for the caller's own checks.
  static FILE_STANDARD_INFORMATION Standard(HANDLE file) {
    FILE_STANDARD_INFORMATION info{};
    IO_STATUS_BLOCK iosb{};
    EXPECT_EQ(ZwQueryInformationFile(file, &iosb, &info, sizeof(info), FileStandardInformation), STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, sizeof(info));
    return info;
  }
  static LONGLONG Position(HANDLE file) {
    FILE_POSITION_INFORMATION info{};
    IO_STATUS_BLOCK iosb{};
    EXPECT_EQ(ZwQueryInformationFile(file, &iosb, &info, sizeof(info), FilePositionInformation), STATUS_SUCCESS);
    return info.CurrentByteOffset.QuadPart;
  }
  static NTSTATUS Seek(HANDLE file, LONGLONG position) {
    FILE_POSITION_INFORMATION info{};
    info.CurrentByteOffset.QuadPart = position;
    IO_STATUS_BLOCK iosb{};
    return ZwSetInformationFile(file, &iosb, &info, sizeof(info), FilePositionInformation);
  }
  // "<missing>" cannot be confused with real contents in these tests, and the disposition table
  // compares against it for files that must not exist.
  static std::string Contents(std::u16string_view path) {
    std::vector<uint8_t> data;
    if (!NT_SUCCESS(ksim::ReadStateFile(path, &data))) return "<missing>";
    return std::string(data.begin(), data.end());
  }
  static void Put(std::u16string_view path, const std::string& data) {
    ASSERT_EQ(ksim::WriteStateFile(path, data.data(), data.size()), STATUS_SUCCESS);
  }
  // Everything below a host folder, links not followed.
  static std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    // recursive_directory_iterator does not follow directory links by default, so a link is listed
    // by its own name and whatever it points at is not walked.
    for (const auto& e : fs::recursive_directory_iterator(folder)) names.insert(fs::relative(e.path(), folder).string());
    return names;
  }

  // The temporary parent folder; anything that got out of the state folder would appear here
  // beside "state".
  std::string outside_;
  std::string state_;

 private:
  size_t files_ = 0;
  size_t handles_ = 0;
};

// The state folder is the machine's disk, made by whoever sets the machine
// up: one that is missing is refused, not made, and the folder set stays.
TEST_F(FilesTest, AMissingStateFolderIsRefusedAndNotMade) {
  // Neither outside_/gone nor its child exists, so accepting this path would mean creating two
  // folder levels.
  const std::string gone = outside_ + "/gone/state";
  std::string error;
  EXPECT_FALSE(ksim::SetStateFolder(gone, &error));
  // The error text must name the refused folder so a misconfigured setup can be traced.
  EXPECT_NE(error.find(gone), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(outside_ + "/gone"));
  // The failed call leaves the folder from SetUp in place.
  EXPECT_EQ(ksim::StateFolder(), state_);
}

TEST_F(FilesTest, WriteReadSeekAndEndOfFile) {
  HANDLE h;
  ULONG_PTR information;
  // FILE_OVERWRITE_IF on a missing file creates it, so Information must be FILE_CREATED, not
  // FILE_OVERWRITTEN.
  ASSERT_EQ(Open(u"\\DosDevices\\C:\\out.pcm", GENERIC_WRITE, 0, FILE_OVERWRITE_IF, kSync, &h, &information),
            STATUS_SUCCESS);
  EXPECT_EQ(information, static_cast<ULONG_PTR>(FILE_CREATED));
  ULONG_PTR done;
  ASSERT_EQ(Write(h, "0123456789", -1, &done), STATUS_SUCCESS);
  EXPECT_EQ(done, 10u);
  EXPECT_EQ(Position(h), 10);
  // Ten bytes exist and "AB" goes at offset 20. Bytes 10 to 19 become zeros and the end of file
  // becomes 22.
  ASSERT_EQ(Write(h, "AB", 20), STATUS_SUCCESS) << "at an offset past the end: the gap reads as zeros";
  EXPECT_EQ(Position(h), 22) << "a synchronous handle's position follows every transfer";
  FILE_STANDARD_INFORMATION standard = Standard(h);
  EXPECT_EQ(standard.EndOfFile.QuadPart, 22);
  // Allocation is rounded up to whole 4096-byte units: 22 bytes take one unit. The later end of
  // file of 5000 takes two, which is 8192.
  EXPECT_EQ(standard.AllocationSize.QuadPart, 4096);
  EXPECT_EQ(standard.NumberOfLinks, 1u);
  EXPECT_FALSE(standard.Directory);
  EXPECT_FALSE(standard.DeletePending);
  ZwClose(h);
  EXPECT_EQ(Contents(u"\\??\\c:\\OUT.PCM"), std::string("0123456789") + std::string(10, '\0') + "AB");

  ASSERT_EQ(Open(u"\\??\\C:\\out.pcm", GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, kSync, &h, &information),
            STATUS_SUCCESS);
  EXPECT_EQ(information, static_cast<ULONG_PTR>(FILE_OPENED));
  std::string data;
  // Without an offset the read starts at position 0 of the freshly opened handle.
  ASSERT_EQ(Read(h, 4, &data), STATUS_SUCCESS);
  EXPECT_EQ(data, "0123");
  EXPECT_EQ(Position(h), 4);
  ASSERT_EQ(Seek(h, 18), STATUS_SUCCESS);
  // From 18 with 22 bytes in the file only 4 remain (18 to 21): two gap zeros and "AB". The read
  // succeeds with 4 bytes, not 10.
  ASSERT_EQ(Read(h, 10, &data), STATUS_SUCCESS) << "a read that runs into the end is cut short";
  EXPECT_EQ(data, std::string("\0\0AB", 4));
  IO_STATUS_BLOCK iosb;
  // The position is now 22, equal to the end of file, so nothing can be read and the call fails
  // with STATUS_END_OF_FILE rather than succeeding with zero bytes.
  EXPECT_EQ(Read(h, 10, &data, -1, &iosb), STATUS_END_OF_FILE) << "a read that starts at the end";
  EXPECT_EQ(iosb.Status, STATUS_END_OF_FILE);
  EXPECT_EQ(iosb.Information, 0u);
  EXPECT_EQ(Position(h), 22);
  // An explicit offset of 2 reads bytes 2 to 4. The position then becomes 2 + 3 = 5, not 22 + 3.
  ASSERT_EQ(Read(h, 3, &data, 2), STATUS_SUCCESS);
  EXPECT_EQ(data, "234");
  EXPECT_EQ(Position(h), 5) << "an explicit offset moves the position too";
  EXPECT_EQ(Read(h, 1, &data, 22), STATUS_END_OF_FILE);
  EXPECT_EQ(Read(h, 1, &data, 1000), STATUS_END_OF_FILE);
  // A zero-length read succeeds even far past the end, unlike the one-byte reads just above.
  EXPECT_EQ(Read(h, 0, &data, 1000), STATUS_SUCCESS) << "nothing asked, nothing to fail";
  // A negative position is rejected, not clamped to zero.
  EXPECT_EQ(Seek(h, -1), STATUS_INVALID_PARAMETER);
  ZwClose(h);

  // End of file set directly: longer, then shorter.
  ASSERT_EQ(Open(u"\\??\\C:\\out.pcm", GENERIC_READ | GENERIC_WRITE, 0, FILE_OPEN, kSync, &h), STATUS_SUCCESS);
  FILE_END_OF_FILE_INFORMATION eof;
  eof.EndOfFile.QuadPart = 5000;
  // Growing to 5000 bytes through FileEndOfFileInformation; the growth is seen through the
  // allocation size.
  ASSERT_EQ(ZwSetInformationFile(h, &iosb, &eof, sizeof(eof), FileEndOfFileInformation), STATUS_SUCCESS);
  EXPECT_EQ(Standard(h).AllocationSize.QuadPart, 8192);
  eof.EndOfFile.QuadPart = 3;
  // Truncating to 3 keeps "012" and drops the rest, including the earlier gap and "AB".
  ASSERT_EQ(ZwSetInformationFile(h, &iosb, &eof, sizeof(eof), FileEndOfFileInformation), STATUS_SUCCESS);
  LARGE_INTEGER toEnd;
  // HighPart -1 with LowPart FILE_WRITE_TO_END_OF_FILE is the special offset meaning "append at
  // the current end", so "!" lands at byte 3 whatever the handle's position is.
  toEnd.HighPart = -1;
  toEnd.LowPart = FILE_WRITE_TO_END_OF_FILE;
  ASSERT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &iosb, const_cast<char*>("!"), 1, &toEnd, nullptr),
            STATUS_SUCCESS);
  ZwClose(h);
  EXPECT_EQ(Contents(u"\\??\\C:\\out.pcm"), "012!");
}

TEST_F(FilesTest, InjectedWriteFaultsFailWholeWritesThenPass) {
  HANDLE h;
  ASSERT_EQ(Open(u"\\DosDevices\\C:\\faults.pcm", GENERIC_WRITE, 0, FILE_OVERWRITE_IF, kSync, &h), STATUS_SUCCESS);
  // Only the next two writes fail; the third goes through.
  ksim::FailNextWrites(2, STATUS_DISK_FULL);
  ULONG_PTR done = 0xBAD;
  // The helper's iosb starts zeroed, so done becoming 0 from the sentinel shows that the helper
  // stored it and the failed write reported no bytes.
  EXPECT_EQ(Write(h, "abc", -1, &done), STATUS_DISK_FULL);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(Write(h, "def"), STATUS_DISK_FULL);
  // "ghi" lands at offset 0, which shows that the two failed writes did not move the position
  // either.
  EXPECT_EQ(Write(h, "ghi", -1, &done), STATUS_SUCCESS);
  EXPECT_EQ(done, 3u);
  ksim::FailNextWrites(5, STATUS_UNSUCCESSFUL);
  // ClearWriteFaults cancels the five pending faults armed just before, so the next write
  // succeeds.
  ksim::ClearWriteFaults();
  EXPECT_EQ(Write(h, "jk"), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
  EXPECT_EQ(Contents(u"\\DosDevices\\C:\\faults.pcm"), "ghijk") << "failed writes wrote nothing";
}

// Each disposition is tried on an existing and a missing file, checking the status, the
// Information code and what the file holds afterwards. Overwrite and supersede empty an existing
// file; failures leave it as it was.
TEST_F(FilesTest, CreateDispositions) {
  struct Case {
    bool exists;
    ULONG disposition;
    NTSTATUS status;
    ULONG_PTR information;
    const char* after;
  };
  const Case cases[] = {
      {true, FILE_OPEN, STATUS_SUCCESS, FILE_OPENED, "old"},
      {false, FILE_OPEN, STATUS_OBJECT_NAME_NOT_FOUND, FILE_DOES_NOT_EXIST, "<missing>"},
      {true, FILE_CREATE, STATUS_OBJECT_NAME_COLLISION, FILE_EXISTS, "old"},
      {false, FILE_CREATE, STATUS_SUCCESS, FILE_CREATED, ""},
      {true, FILE_OPEN_IF, STATUS_SUCCESS, FILE_OPENED, "old"},
      {false, FILE_OPEN_IF, STATUS_SUCCESS, FILE_CREATED, ""},
      {true, FILE_OVERWRITE, STATUS_SUCCESS, FILE_OVERWRITTEN, ""},
      {false, FILE_OVERWRITE, STATUS_OBJECT_NAME_NOT_FOUND, FILE_DOES_NOT_EXIST, "<missing>"},
      {true, FILE_OVERWRITE_IF, STATUS_SUCCESS, FILE_OVERWRITTEN, ""},
      {false, FILE_OVERWRITE_IF, STATUS_SUCCESS, FILE_CREATED, ""},
      {true, FILE_SUPERSEDE, STATUS_SUCCESS, FILE_SUPERSEDED, ""},
      {false, FILE_SUPERSEDE, STATUS_SUCCESS, FILE_CREATED, ""},
  };
  for (const Case& c : cases) {
    // The pointer difference gives the case's index in the table, so a failure names the row.
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    // Removing the host file resets each case; the Settings folder made by the first Put stays, so
    // only the file's presence varies.
    fs::remove(state_ + "/C/Settings/f.bin");
    if (c.exists) Put(u"\\??\\C:\\Settings\\f.bin", "old");
    HANDLE h = nullptr;
    ULONG_PTR information = 0;
    EXPECT_EQ(Open(u"\\??\\C:\\Settings\\f.bin", GENERIC_READ | GENERIC_WRITE, 0, c.disposition, kSync, &h,
                   &information),
              c.status);
    // On failure Information still carries a code: FILE_DOES_NOT_EXIST or FILE_EXISTS.
    EXPECT_EQ(information, c.information);
    // Failed opens leave h as nullptr, so only successful ones are closed and the handle count
    // stays balanced.
    if (h) ZwClose(h);
    EXPECT_EQ(Contents(u"\\??\\C:\\Settings\\f.bin"), c.after);
  }
  HANDLE h = nullptr;
  // FILE_OPEN_IF creates the file but not missing folders above it.
  EXPECT_EQ(Open(u"\\??\\C:\\NoDir\\f.bin", GENERIC_WRITE, 0, FILE_OPEN_IF, kSync, &h),
            STATUS_OBJECT_PATH_NOT_FOUND);
  // Using an existing file as a path component is reported as a missing path, not as a name
  // collision.
  EXPECT_EQ(Open(u"\\??\\C:\\Settings\\f.bin\\x", GENERIC_WRITE, 0, FILE_OPEN_IF, kSync, &h),
            STATUS_OBJECT_PATH_NOT_FOUND)
      << "a file is not a directory";
  // h is still nullptr after both failures above.
  EXPECT_EQ(h, nullptr);
}

TEST_F(FilesTest, NamesAreFoundInAnyCaseAndKeepTheirFirstSpelling) {
  // The driver's coefficient lookup: System first, then System32, names in
  // any case, an ANSI name turned into a counted Unicode string.
  std::string coefficients(24760, '\0');
  // Byte i holds i times 7, truncated to a char, so every offset in the tail has a known value to
  // compare.
  for (size_t i = 0; i < coefficients.size(); ++i) coefficients[i] = static_cast<char>(i * 7);
  Put(u"\\SystemRoot\\System32\\Coefs.BIN", coefficients);

  // The path is converted to Unicode with allocation (TRUE), so the string is freed after the open
  // whatever the status.
  auto openByAnsi = [&](const char* path, HANDLE* h) {
    ANSI_STRING ansi;
    RtlInitAnsiString(&ansi, path);
    UNICODE_STRING name;
    EXPECT_EQ(RtlAnsiStringToUnicodeString(&name, &ansi, TRUE), STATUS_SUCCESS);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb;
    NTSTATUS status = ZwCreateFile(h, GENERIC_READ, &oa, &iosb, nullptr, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ,
                                   FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    RtlFreeUnicodeString(&name);
    return status;
  };
  HANDLE h = nullptr;
  // Only System32 holds the file; the System folder does not exist, so the path, not just the
  // name, is not found.
  EXPECT_EQ(openByAnsi("\\SystemRoot\\System\\coefs.bin", &h), STATUS_OBJECT_PATH_NOT_FOUND);
  ASSERT_EQ(openByAnsi("\\SYSTEMROOT\\system32\\COEFS.bin", &h), STATUS_SUCCESS);
  // The file is 24760 bytes, so from 24752 only 8 bytes remain. The 100-byte read below returns
  // exactly those 8.
  ASSERT_EQ(Seek(h, 24752), STATUS_SUCCESS);
  std::string tail;
  ASSERT_EQ(Read(h, 100, &tail), STATUS_SUCCESS);
  EXPECT_EQ(tail, coefficients.substr(24752));
  ZwClose(h);

  // A new file in an existing folder: the folder keeps its spelling, the
  // file gets the one it was created with.
  ASSERT_EQ(Open(u"\\systemroot\\SYSTEM32\\NewFile.Txt", GENERIC_WRITE, 0, FILE_CREATE, kSync, &h), STATUS_SUCCESS);
  ZwClose(h);
  // The host path uses the folders' existing spellings, SystemRoot and System32, not the
  // all-lowercase or all-uppercase spellings used in the open.
  EXPECT_TRUE(fs::is_regular_file(state_ + "/SystemRoot/System32/NewFile.Txt"));
  // Only two entries: a differently spelled duplicate of the folder or file would appear here as a
  // third.
  EXPECT_EQ(Listing(state_ + "/SystemRoot/System32"), (std::set<std::string>{"Coefs.BIN", "NewFile.Txt"}));
  // FILE_CREATE with the name in other case still finds the existing file.
  EXPECT_EQ(Open(u"\\SystemRoot\\System32\\NEWFILE.TXT", GENERIC_WRITE, 0, FILE_CREATE, kSync, &h),
            STATUS_OBJECT_NAME_COLLISION);
  std::string host;
  // NtPathToHostPath resolves each component case-insensitively to the spelling already on disk.
  ASSERT_EQ(ksim::NtPathToHostPath(u"\\SYSTEMROOT\\SYSTEM32\\newfile.txt", &host), STATUS_SUCCESS);
  EXPECT_EQ(host, state_ + "/SystemRoot/System32/NewFile.Txt");
  ASSERT_EQ(ksim::NtPathToHostPath(u"\\GLOBAL??\\c:\\Fresh.dat", &host), STATUS_SUCCESS);
  EXPECT_EQ(host, state_ + "/C/Fresh.dat");
}

// An open asking for the caller's access check gets a standard user's
// rights: the system folders are read-only to it, the rest of drive C is not.
TEST_F(FilesTest, ForcedAccessChecksGiveTheCallersRights) {
  // These are written through the state helpers, which are not subject to the forced access check
  // applied below.
  Put(u"\\SystemRoot\\System32\\sys.bin", "0123");
  Put(u"\\??\\C:\\Windows\\win.bin", "0123");
  Put(u"\\??\\C:\\Users\\own.bin", "0123");
  // Each case opens with OBJ_FORCE_ACCESS_CHECK, and forced is the status expected under the
  // caller's rights.
  struct Case {
    const char16_t* path;
    ACCESS_MASK access;
    ULONG disposition;
    NTSTATUS forced;
  };
  const Case cases[] = {
      {u"\\SystemRoot\\System32\\sys.bin", GENERIC_READ, FILE_OPEN, STATUS_SUCCESS},
      {u"\\SystemRoot\\System32\\sys.bin", GENERIC_WRITE, FILE_OPEN, STATUS_ACCESS_DENIED},
      {u"\\SystemRoot\\new.bin", GENERIC_WRITE, FILE_OVERWRITE_IF, STATUS_ACCESS_DENIED},
      {u"\\??\\C:\\Windows\\win.bin", GENERIC_READ, FILE_OVERWRITE_IF, STATUS_ACCESS_DENIED},
      {u"\\??\\c:\\program files\\x.bin", GENERIC_WRITE, FILE_CREATE, STATUS_ACCESS_DENIED},
      {u"\\??\\C:\\Users\\own.bin", GENERIC_WRITE, FILE_OVERWRITE_IF, STATUS_SUCCESS},
      {u"\\??\\C:\\top.bin", GENERIC_WRITE, FILE_CREATE, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    HANDLE file = nullptr;
    EXPECT_EQ(Open(c.path, c.access, 0, c.disposition, kSync, &file, nullptr, nullptr, OBJ_FORCE_ACCESS_CHECK),
              c.forced);
    if (file) ZwClose(file);
  }
  // The refused FILE_OVERWRITE_IF must not have created the file.
  EXPECT_FALSE(ksim::StateFileExists(u"\\SystemRoot\\new.bin"));
  std::vector<uint8_t> data;
  ASSERT_EQ(ksim::ReadStateFile(u"\\??\\C:\\Windows\\win.bin", &data), STATUS_SUCCESS);
  EXPECT_EQ(data.size(), 4u) << "a refused overwrite truncates nothing";
  // Without the check the kernel's own rights apply.
  HANDLE file = nullptr;
  // The same write-open refused above succeeds without OBJ_FORCE_ACCESS_CHECK.
  ASSERT_EQ(Open(u"\\SystemRoot\\System32\\sys.bin", GENERIC_WRITE, 0, FILE_OPEN, kSync, &file), STATUS_SUCCESS);
  ZwClose(file);
}

TEST_F(FilesTest, AccessRightsAndShareModes) {
  Put(u"\\??\\C:\\shared.bin", "0123");
  HANDLE reader;
  ASSERT_EQ(Open(u"\\??\\C:\\shared.bin", GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, kSync, &reader), STATUS_SUCCESS);
  EXPECT_EQ(Write(reader, "x"), STATUS_ACCESS_DENIED) << "written through a read-only handle";
  IO_STATUS_BLOCK iosb;
  FILE_END_OF_FILE_INFORMATION eof{};
  // Setting the end of file is a write, so a read-only handle cannot truncate either. The zeroed
  // eof would cut the file to 0 bytes if it were allowed.
  EXPECT_EQ(ZwSetInformationFile(reader, &iosb, &eof, sizeof(eof), FileEndOfFileInformation), STATUS_ACCESS_DENIED);
  ZwClose(reader);
  HANDLE writer;
  ASSERT_EQ(Open(u"\\??\\C:\\shared.bin", GENERIC_WRITE, 0, FILE_OPEN, kSync, &writer), STATUS_SUCCESS);
  std::string data;
  // A write-only handle cannot read, so access rights are checked per operation, not only at open.
  EXPECT_EQ(Read(writer, 1, &data), STATUS_ACCESS_DENIED);
  ZwClose(writer);
  EXPECT_EQ(Contents(u"\\??\\C:\\shared.bin"), "0123");

  // A handle that may only append writes at the end, whatever offset it gives.
  HANDLE appender;
  // FILE_APPEND_DATA without FILE_WRITE_DATA; SYNCHRONIZE is added because kSync needs it.
  ASSERT_EQ(Open(u"\\??\\C:\\shared.bin", FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, FILE_OPEN, kSync, &appender),
            STATUS_SUCCESS);
  // The explicit offset 0 is ignored: "45" follows "0123", giving "012345".
  EXPECT_EQ(Write(appender, "45", 0), STATUS_SUCCESS);
  ZwClose(appender);
  EXPECT_EQ(Contents(u"\\??\\C:\\shared.bin"), "012345");

  struct Case {
    ACCESS_MASK firstAccess;
    ULONG firstShare;
    ACCESS_MASK secondAccess;
    ULONG secondShare;
    NTSTATUS status;
  };
  // Each row opens twice. The second open must share every access the first holds, and the first
  // must share every access the second asks. For example, row 2 fails because the first shares
  // only read while the second asks write.
  const Case cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, STATUS_SUCCESS},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, STATUS_SHARING_VIOLATION},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_READ, STATUS_SUCCESS},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, 0, STATUS_SHARING_VIOLATION},
      {GENERIC_WRITE, 0, GENERIC_READ, FILE_SHARE_VALID_FLAGS, STATUS_SHARING_VIOLATION},
      {GENERIC_WRITE, 0, FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, STATUS_SUCCESS},
      {GENERIC_READ | DELETE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, STATUS_SHARING_VIOLATION},
      {GENERIC_READ | DELETE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    HANDLE first, second = nullptr;
    ASSERT_EQ(Open(u"\\??\\C:\\shared.bin", c.firstAccess, c.firstShare, FILE_OPEN, kSync, &first), STATUS_SUCCESS);
    // The second open uses a different case to show that sharing is tracked per file, not per
    // spelling.
    EXPECT_EQ(Open(u"\\??\\C:\\SHARED.bin", c.secondAccess, c.secondShare, FILE_OPEN, kSync, &second), c.status);
    // second starts as nullptr and stays so on failure, so only a successful open is closed.
    if (second) ZwClose(second);
    ZwClose(first);
  }

  // Deleting needs every open handle to share delete.
  Name name(u"\\??\\C:\\shared.bin");
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, name.get(), OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  ASSERT_EQ(Open(u"\\??\\C:\\shared.bin", GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, kSync, &reader), STATUS_SUCCESS);
  // The open reader does not share delete, so deletion is refused while it is open.
  EXPECT_EQ(ZwDeleteFile(&oa), STATUS_SHARING_VIOLATION);
  ZwClose(reader);
  EXPECT_EQ(ZwDeleteFile(&oa), STATUS_SUCCESS);
  EXPECT_FALSE(ksim::StateFileExists(u"\\??\\C:\\shared.bin"));
  // A second delete of the same name finds nothing.
  EXPECT_EQ(ZwDeleteFile(&oa), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(FilesTest, NoPathLeavesTheStateFolder) {
  // Things a path might reach if it could get out.
  fs::create_directories(outside_ + "/target");
  // A file outside the state folder; its contents are compared at the end to prove nothing wrote
  // through a link.
  std::ofstream(outside_ + "/secret.txt") << "secret";
  ASSERT_EQ(ksim::CreateStateDirectory(u"\\??\\C:\\"), STATUS_SUCCESS);
  ASSERT_EQ(ksim::CreateStateDirectory(u"\\SystemRoot\\"), STATUS_SUCCESS);
  ASSERT_EQ(ksim::CreateStateDirectory(u"\\??\\C:\\Inside"), STATUS_SUCCESS);
  // Links planted in the state folder, pointing out of it.
  fs::create_directory_symlink(outside_ + "/target", state_ + "/C/link");
  fs::create_symlink(outside_ + "/secret.txt", state_ + "/C/passwd");
  // This link points at a name that does not exist yet, so following it on create would make a
  // file outside.
  fs::create_symlink(outside_ + "/made-through-link", state_ + "/C/dangling");
  // The area's System32 folder is itself a link to the outside.
  fs::create_directory_symlink(outside_ + "/target", state_ + "/SystemRoot/System32");
  fs::create_symlink("../../secret.txt", state_ + "/C/Inside/relative");
  // A snapshot of everything under the parent, links included, compared at the end to show nothing
  // was added.
  const std::set<std::string> before = Listing(outside_);

  struct Case {
    std::u16string path;
    NTSTATUS status;
  };
  // Paths that are not absolute NT paths are syntax errors. Dot components, forward slashes,
  // stream colons, empty components, trailing separators, embedded nulls, control characters and
  // unpaired surrogates are invalid names. Unknown devices, drives and UNC are not found. Anything
  // reaching a link, or the bare drive, is refused.
  const Case cases[] = {
      {u"..\\x", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"/etc/passwd", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"C:\\x", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"\\SystemRoot\\..\\..\\etc\\passwd", STATUS_OBJECT_NAME_INVALID},
      {u"\\DosDevices\\C:\\a\\..\\..\\x", STATUS_OBJECT_NAME_INVALID},
      {u"\\DosDevices\\C:\\Inside\\..\\..\\x", STATUS_OBJECT_NAME_INVALID},
      {u"\\SystemRoot\\..", STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\.\\x", STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\...\\x", STATUS_OBJECT_NAME_INVALID},
      {u"\\SystemRoot\\a/../../x", STATUS_OBJECT_NAME_INVALID},
      {u"\\SystemRoot\\/etc/passwd", STATUS_OBJECT_NAME_INVALID},
      {u"\\SystemRoot\\x:stream", STATUS_OBJECT_NAME_INVALID},
      {u"\\SystemRoot\\a\\\\b", STATUS_OBJECT_NAME_INVALID},
      {u"\\SystemRoot\\dir\\", STATUS_OBJECT_NAME_INVALID},
      {std::u16string(u"\\SystemRoot\\a\0/../x", 19), STATUS_OBJECT_NAME_INVALID},
      {u"\\SystemRoot\\bell\x07", STATUS_OBJECT_NAME_INVALID},
      {u"\\SystemRoot\\lone\xD800", STATUS_OBJECT_NAME_INVALID},
      {u"\\Device\\Foo", STATUS_OBJECT_NAME_NOT_FOUND},
      {u"\\Device\\HarddiskVolume1\\etc\\passwd", STATUS_OBJECT_PATH_NOT_FOUND},
      {u"\\??\\D:\\x", STATUS_OBJECT_PATH_NOT_FOUND},
      {u"\\??\\UNC\\server\\share\\x", STATUS_OBJECT_PATH_NOT_FOUND},
      {u"\\??\\C:", STATUS_ACCESS_DENIED},
      {u"\\??\\C:\\link\\evil.txt", STATUS_ACCESS_DENIED},
      {u"\\??\\C:\\LINK\\evil.txt", STATUS_ACCESS_DENIED},
      {u"\\??\\C:\\passwd", STATUS_ACCESS_DENIED},
      {u"\\??\\C:\\dangling", STATUS_ACCESS_DENIED},
      {u"\\??\\C:\\Inside\\relative", STATUS_ACCESS_DENIED},
      {u"\\SystemRoot\\System32\\evil.txt", STATUS_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    // Both creating dispositions are tried, since a path that escaped would make or truncate a
    // file.
    for (ULONG disposition : {FILE_OPEN_IF, FILE_OVERWRITE_IF}) {
      HANDLE h = nullptr;
      EXPECT_EQ(Open(c.path, GENERIC_READ | GENERIC_WRITE, 0, disposition, kSync, &h), c.status);
      // No handle is returned on any refusal, so nothing needs closing.
      EXPECT_EQ(h, nullptr);
    }
    Name name(c.path);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, name.get(), OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    // Deleting and writing through the state helper must be refused for each path as well, not
    // only opening.
    EXPECT_FALSE(NT_SUCCESS(ZwDeleteFile(&oa)));
    EXPECT_FALSE(NT_SUCCESS(ksim::WriteStateFile(c.path, "x", 1)));
  }
  // Relative to an open directory the same rules hold.
  HANDLE inside;
  // Opened as a directory root for the relative cases; it shares everything so it blocks nothing.
  ASSERT_EQ(Open(u"\\??\\C:\\Inside", FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_VALID_FLAGS, FILE_OPEN,
                 FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, &inside),
            STATUS_SUCCESS);
  struct Relative {
    std::u16string path;
    NTSTATUS status;
  };
  // Relative names with dot components are invalid, a relative name that starts with a separator
  // is bad syntax, and the relative link inside Inside is refused like the absolute ones.
  for (const Relative& r : {Relative{u"..\\..\\secret.txt", STATUS_OBJECT_NAME_INVALID},
                            Relative{u"\\secret.txt", STATUS_OBJECT_PATH_SYNTAX_BAD},
                            Relative{u"relative", STATUS_ACCESS_DENIED}}) {
    HANDLE h = nullptr;
    EXPECT_EQ(Open(r.path, GENERIC_WRITE, 0, FILE_OVERWRITE_IF, kSync, &h, nullptr, inside), r.status);
  }
  ZwClose(inside);

  EXPECT_EQ(Listing(outside_), before) << "nothing made anywhere";
  std::ifstream secret(outside_ + "/secret.txt");
  std::string text((std::istreambuf_iterator<char>(secret)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "secret");
  std::vector<uint8_t> data;
  // Reading through a link is refused as well, even by the state helper.
  EXPECT_EQ(ksim::ReadStateFile(u"\\??\\C:\\passwd", &data), STATUS_ACCESS_DENIED);

  // An area folder replaced by a link is refused as a whole.
  fs::remove_all(state_ + "/C");
  // The whole C area is now a link, so every path under C must be refused, even one naming no link
  // itself.
  fs::create_directory_symlink(outside_ + "/target", state_ + "/C");
  HANDLE h = nullptr;
  EXPECT_EQ(Open(u"\\??\\C:\\x", GENERIC_WRITE, 0, FILE_OPEN_IF, kSync, &h), STATUS_ACCESS_DENIED);
  // The link target stays empty, so FILE_OPEN_IF created nothing through the area link.
  EXPECT_TRUE(fs::is_empty(outside_ + "/target"));
}

TEST_F(FilesTest, DirectoriesAndRelativeOpens) {
  HANDLE dir, file, again;
  ULONG_PTR information;
  // FILE_DIRECTORY_FILE makes an open fail on a file, and kSync's FILE_NON_DIRECTORY_FILE makes it
  // fail on a directory.
  const ULONG dirOptions = FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT;
  ASSERT_EQ(Open(u"\\??\\C:\\Data", FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_VALID_FLAGS, FILE_CREATE, dirOptions,
                 &dir, &information),
            STATUS_SUCCESS);
  EXPECT_EQ(information, static_cast<ULONG_PTR>(FILE_CREATED));
  EXPECT_TRUE(fs::is_directory(state_ + "/C/Data"));
  EXPECT_TRUE(Standard(dir).Directory);
  std::string data;
  // A directory handle cannot be read as data.
  EXPECT_EQ(Read(dir, 1, &data, 0), STATUS_INVALID_DEVICE_REQUEST);

  // Rec.pcm is resolved against the open directory handle, so it lands in C:\Data.
  ASSERT_EQ(Open(u"Rec.pcm", GENERIC_WRITE, 0, FILE_CREATE, kSync, &file, nullptr, dir), STATUS_SUCCESS);
  ASSERT_EQ(Write(file, "pcm"), STATUS_SUCCESS);
  ZwClose(file);
  EXPECT_EQ(Contents(u"\\??\\C:\\DATA\\rec.PCM"), "pcm");
  // An empty name relative to a directory opens that directory again, reported as FILE_OPENED.
  ASSERT_EQ(Open(u"", FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_VALID_FLAGS, FILE_OPEN, dirOptions, &again,
                 &information, dir),
            STATUS_SUCCESS)
      << "an empty name reopens the directory itself";
  EXPECT_EQ(information, static_cast<ULONG_PTR>(FILE_OPENED));
  ZwClose(again);

  HANDLE h = nullptr;
  EXPECT_EQ(Open(u"\\??\\C:\\Data", GENERIC_READ, FILE_SHARE_VALID_FLAGS, FILE_OPEN, kSync, &h),
            STATUS_FILE_IS_A_DIRECTORY);
  EXPECT_EQ(Open(u"\\??\\C:\\Data\\Rec.pcm", GENERIC_READ, 0, FILE_OPEN, dirOptions, &h), STATUS_NOT_A_DIRECTORY);
  // A directory open cannot overwrite, so the disposition is refused as a parameter error before
  // any lookup.
  EXPECT_EQ(Open(u"\\??\\C:\\Data", GENERIC_WRITE, 0, FILE_OVERWRITE_IF, dirOptions, &h), STATUS_INVALID_PARAMETER);
  // Without FILE_DIRECTORY_FILE, overwriting a directory fails as a directory.
  EXPECT_EQ(Open(u"\\??\\C:\\Data", GENERIC_WRITE, FILE_SHARE_VALID_FLAGS, FILE_OVERWRITE, FILE_SYNCHRONOUS_IO_NONALERT, &h),
            STATUS_FILE_IS_A_DIRECTORY);
  // file was closed above, so its value no longer names a handle and cannot be used as a root.
  EXPECT_EQ(Open(u"Rec.pcm", GENERIC_READ, 0, FILE_OPEN, kSync, &h, nullptr, file), STATUS_INVALID_HANDLE)
      << "a closed handle is no root";
  ASSERT_EQ(Open(u"\\??\\C:\\", FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_VALID_FLAGS, FILE_OPEN, dirOptions, &h),
            STATUS_SUCCESS)
      << "the drive's root directory";
  ZwClose(h);
  ZwClose(dir);

  Name dataName(u"\\??\\C:\\Data");
  Name recName(u"\\??\\C:\\Data\\Rec.pcm");
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, dataName.get(), OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  // Rec.pcm is still inside, so the folder cannot be deleted. After the file goes, the same
  // attributes succeed.
  EXPECT_EQ(ZwDeleteFile(&oa), STATUS_DIRECTORY_NOT_EMPTY);
  OBJECT_ATTRIBUTES recOa;
  InitializeObjectAttributes(&recOa, recName.get(), OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  EXPECT_EQ(ZwDeleteFile(&recOa), STATUS_SUCCESS);
  EXPECT_EQ(ZwDeleteFile(&oa), STATUS_SUCCESS);
  EXPECT_FALSE(fs::exists(state_ + "/C/Data"));
}

TEST_F(FilesTest, ParametersAndHandlesAreChecked) {
  Put(u"\\??\\C:\\p.bin", "abcdef");
  HANDLE h = nullptr;
  // kSync asks for synchronous I/O, which needs SYNCHRONIZE. FILE_READ_DATA alone lacks it, while
  // GENERIC_READ includes it.
  EXPECT_EQ(Open(u"\\??\\C:\\p.bin", FILE_READ_DATA, 0, FILE_OPEN, kSync, &h), STATUS_INVALID_PARAMETER)
      << "synchronous I/O needs SYNCHRONIZE";
  // 9 is past the largest defined disposition, FILE_MAXIMUM_DISPOSITION.
  EXPECT_EQ(Open(u"\\??\\C:\\p.bin", GENERIC_READ, 0, 9, kSync, &h), STATUS_INVALID_PARAMETER);
  // 0x80 lies outside FILE_SHARE_VALID_FLAGS.
  EXPECT_EQ(Open(u"\\??\\C:\\p.bin", GENERIC_READ, 0x80, FILE_OPEN, kSync, &h), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Open(u"\\??\\C:\\p.bin", GENERIC_READ | DELETE, 0, FILE_OPEN, kSync | FILE_DELETE_ON_CLOSE, &h),
            STATUS_NOT_SUPPORTED);
  EXPECT_EQ(h, nullptr);

  // Without synchronous I/O there is no file position: every transfer names its offset.
  ASSERT_EQ(Open(u"\\??\\C:\\p.bin", GENERIC_READ, 0, FILE_OPEN, FILE_NON_DIRECTORY_FILE, &h), STATUS_SUCCESS);
  std::string data;
  // Without FILE_SYNCHRONOUS_IO_NONALERT there is no position, so a read that gives no offset is a
  // parameter error.
  EXPECT_EQ(Read(h, 2, &data), STATUS_INVALID_PARAMETER);
  // From offset 3 in "abcdef" two bytes give "de".
  ASSERT_EQ(Read(h, 2, &data, 3), STATUS_SUCCESS);
  EXPECT_EQ(data, "de");
  IO_STATUS_BLOCK iosb;
  FILE_STANDARD_INFORMATION standard;
  // One byte short of the structure is refused outright, not filled in part.
  EXPECT_EQ(ZwQueryInformationFile(h, &iosb, &standard, sizeof(standard) - 1, FileStandardInformation),
            STATUS_INFO_LENGTH_MISMATCH);
  // FileNameInformation is not answered here, whatever the buffer size.
  EXPECT_EQ(ZwQueryInformationFile(h, &iosb, &standard, sizeof(standard), FileNameInformation),
            STATUS_INVALID_INFO_CLASS);
  FILE_BASIC_INFORMATION basic;
  ASSERT_EQ(ZwQueryInformationFile(h, &iosb, &basic, sizeof(basic), FileBasicInformation), STATUS_SUCCESS);
  EXPECT_EQ(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_GT(basic.LastWriteTime.QuadPart, 116444736000000000LL) << "after 1970 in 100 ns units since 1601";
  ZwClose(h);
  // The handle was just closed, so using it again fails as an invalid handle.
  EXPECT_EQ(Read(h, 2, &data, 0), STATUS_INVALID_HANDLE);

  // A registry key handle is not a file.
  Name keyName(u"\\Registry\\Machine\\Software");
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, keyName.get(), OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key;
  ASSERT_EQ(ZwOpenKey(&key, KEY_READ, &oa), STATUS_SUCCESS);
  // A valid handle of the wrong object type is told apart from a bad handle.
  EXPECT_EQ(Read(key, 2, &data, 0), STATUS_OBJECT_TYPE_MISMATCH);
  ZwClose(key);
}

// A rename takes the other name's place in one step: it replaces only when
// asked, never a folder or a file someone holds without sharing deletion,
// needs DELETE access, and a reader that shares deletion keeps its file.
TEST_F(FilesTest, RenameReplacesInOneStepOnlyWhenItMay) {
  // Creates or empties the file and writes text. The ASSERTs in the lambda end only the lambda,
  // not the test.
  const auto make = [&](std::u16string_view path, const std::string& text) {
    HANDLE h;
    ASSERT_EQ(Open(path, GENERIC_WRITE | SYNCHRONIZE, 0, FILE_OVERWRITE_IF, kSync, &h), STATUS_SUCCESS);
    ASSERT_EQ(Write(h, text), STATUS_SUCCESS);
    ZwClose(h);
  };
  const auto rename = [](HANDLE file, std::u16string_view target, bool replace) {
    std::vector<uint8_t> record(offsetof(FILE_RENAME_INFORMATION, FileName) + target.size() * 2);
    FILE_RENAME_INFORMATION head{};
    head.ReplaceIfExists = replace;
    head.FileNameLength = static_cast<ULONG>(target.size() * 2);
    std::memcpy(record.data(), &head, offsetof(FILE_RENAME_INFORMATION, FileName));
    std::memcpy(record.data() + offsetof(FILE_RENAME_INFORMATION, FileName), target.data(), target.size() * 2);
    IO_STATUS_BLOCK iosb{};
    return ZwSetInformationFile(file, &iosb, record.data(), static_cast<ULONG>(record.size()), FileRenameInformation);
  };
  ASSERT_EQ(ksim::CreateStateDirectory(u"\\??\\C:\\Ini\\Folder"), STATUS_SUCCESS);
  make(u"\\??\\C:\\Ini\\new.tmp", "new");
  make(u"\\??\\C:\\Ini\\old.ini", "old");
  HANDLE file;
  ASSERT_EQ(Open(u"\\??\\C:\\Ini\\new.tmp", DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                 FILE_OPEN, kSync, &file),
            STATUS_SUCCESS);
  // Without ReplaceIfExists an existing target is a collision.
  EXPECT_EQ(rename(file, u"\\??\\C:\\Ini\\old.ini", false), STATUS_OBJECT_NAME_COLLISION);
  // A folder is never replaced, even when replacing is asked.
  EXPECT_EQ(rename(file, u"\\??\\C:\\Ini\\Folder", true), STATUS_ACCESS_DENIED);
  // Rename targets follow the same path rules as opens.
  EXPECT_EQ(rename(file, u"\\??\\C:\\Ini\\..\\..\\out", true), STATUS_OBJECT_NAME_INVALID);

  HANDLE holder;
  ASSERT_EQ(Open(u"\\??\\C:\\Ini\\old.ini", GENERIC_READ | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, kSync,
                 &holder),
            STATUS_SUCCESS);
  // holder shares read and write but not delete, so the target cannot be replaced.
  EXPECT_EQ(rename(file, u"\\??\\C:\\Ini\\old.ini", true), STATUS_ACCESS_DENIED) << "held without sharing deletion";
  ZwClose(holder);
  HANDLE reader;
  ASSERT_EQ(Open(u"\\??\\C:\\Ini\\old.ini", GENERIC_READ | SYNCHRONIZE,
                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, kSync, &reader),
            STATUS_SUCCESS);
  // The target spelled in other case still names old.ini, and the file from new.tmp replaces it.
  EXPECT_EQ(rename(file, u"\\??\\c:\\INI\\Old.ini", true), STATUS_SUCCESS);
  std::string text;
  // The reader shared delete, so the rename succeeds, and the reader still reads the replaced
  // file's "old".
  EXPECT_EQ(Read(reader, 16, &text), STATUS_SUCCESS);
  EXPECT_EQ(text, "old") << "the reader goes on with the file it opened";
  ZwClose(reader);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(ksim::ReadStateFile(u"\\??\\C:\\Ini\\old.ini", &bytes), STATUS_SUCCESS);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new");
  EXPECT_FALSE(ksim::StateFileExists(u"\\??\\C:\\Ini\\new.tmp"));
  // The handle follows its file to the new name.
  EXPECT_EQ(rename(file, u"\\??\\C:\\Ini\\Folder\\moved.ini", false), STATUS_SUCCESS);
  EXPECT_TRUE(ksim::StateFileExists(u"\\??\\C:\\Ini\\Folder\\moved.ini"));
  ZwClose(file);

  HANDLE plain;
  ASSERT_EQ(Open(u"\\??\\C:\\Ini\\Folder\\moved.ini", GENERIC_READ | SYNCHRONIZE, FILE_SHARE_READ, FILE_OPEN, kSync,
                 &plain),
            STATUS_SUCCESS);
  // plain has no DELETE access, so renaming through it is refused.
  EXPECT_EQ(rename(plain, u"\\??\\C:\\Ini\\back.ini", false), STATUS_ACCESS_DENIED) << "no DELETE access";
  ZwClose(plain);
}

TEST_F(FilesTest, FileCallsAtDispatchAreCaughtByTheVerifier) {
  Put(u"\\??\\C:\\v.bin", "v");
  HANDLE h = nullptr;
  {
    // The IRQL is raised only within this scope and restored before the violation is checked.
    ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
    // The call is still carried out at dispatch level, so a handle comes back and must be closed.
    Open(u"\\??\\C:\\v.bin", GENERIC_READ, 0, FILE_OPEN, kSync, &h);
  }
  // The violation is checked once the IRQL is back, and the handle is checked next.
  ExpectViolation("IRQL_NOT_LESS_OR_EQUAL");
  ASSERT_NE(h, nullptr);
  std::string data;
  {
    ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
    // Reads at dispatch level are caught too, not only opens.
    Read(h, 1, &data, 0);
  }
  ExpectViolation("IRQL_NOT_LESS_OR_EQUAL");
  ZwClose(h);
}

}  // namespace
