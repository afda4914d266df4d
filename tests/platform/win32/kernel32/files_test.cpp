// Files with Windows paths in the machine's state folder: the same file
// whatever the case or separator, share modes, positions, folders, attributes,
// listings, and no way out of the folder.
#include <gtest/gtest.h>

#include <dbghelp.h>
#include <ksim/files.h>

#include <string>
#include <vector>

#include "tests/support/win32_files_fixture.h"

namespace {

using FilesTest = ktest::Win32FilesTest;

// The folder is made under one spelling and filled under another, with forward slashes, so the
// second CreateDirectoryA and the later open both depend on paths being matched whatever their
// case or separator.
TEST_F(FilesTest, OneFileWhateverTheCaseAndTheKernelSeesIt) {
  ASSERT_TRUE(CreateDirectoryA("C:\\Program Files", nullptr));
  ASSERT_TRUE(CreateDirectoryA("c:/program files/Orvane", nullptr));
  WriteWhole("C:\\Program Files\\Orvane\\Checkbox_Normal.png", "PNG!");
  // The path steps out of "orvane" with ".." and back into "Orvane", and "." stays put, so with
  // every part in a different case it still names the file WriteWhole wrote.
  HANDLE file = CreateFileA("C:\\PROGRAM FILES\\orvane\\..\\Orvane\\.\\CheckBox_Normal.png", GENERIC_READ,
                            FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char text[8] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(file, text, sizeof text, &read, nullptr));
  EXPECT_EQ(std::string(text, read), "PNG!");
  // The first read took all 4 bytes into the 8-byte buffer, so the position is at the end; a
  // further read still succeeds, with zero bytes.
  ASSERT_TRUE(ReadFile(file, text, sizeof text, &read, nullptr));
  EXPECT_EQ(read, 0u) << "at the end a read reads nothing";
  EXPECT_EQ(GetFileSize(file, nullptr), 4u);
  // A second writer is refused while this handle shares only reading.
  EXPECT_EQ(CreateFileA("C:\\Program Files\\Orvane\\Checkbox_Normal.png", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(file);
  std::vector<uint8_t> seen;
  ASSERT_EQ(ksim::ReadStateFile(u"\\??\\C:\\Program Files\\Orvane\\Checkbox_Normal.png", &seen), STATUS_SUCCESS);
  EXPECT_EQ(seen.size(), 4u);
  // C:\Windows is the kernel's \SystemRoot.
  ASSERT_EQ(ksim::WriteStateFile(u"\\SystemRoot\\kestrel.ini", "[WAVE]\r\n", 8), STATUS_SUCCESS);
  // Written in lower case under \SystemRoot and found in upper case under C:\windows, which checks
  // the root mapping and the case-blind lookup together.
  EXPECT_NE(GetFileAttributesA("C:\\windows\\KESTREL.INI"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FilesTest, DispositionsAndTheirErrors) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS},      {CREATE_NEW, true, false, ERROR_FILE_EXISTS},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS},   {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND}, {OPEN_EXISTING, true, true, ERROR_SUCCESS},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS},     {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND},
  };
  // Each case starts from no file, and the file is then made or not, so one case's result never
  // carries into the next.
  for (const Case& c : cases) {
    // Its result is ignored: on the first pass, or after a case that made no file, there is
    // nothing to delete.
    DeleteFileA("C:\\test.wav");
    if (c.exists) WriteWhole("C:\\test.wav", "RIFF");
    HANDLE file = CreateFileA("test.wav", GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << c.disposition << " exists " << c.exists;
    EXPECT_EQ(GetLastError(), c.error) << c.disposition << " exists " << c.exists;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  struct PathCase {
    const char* path;
    DWORD error;
  } paths[] = {
      {"C:\\no such folder\\x.txt", ERROR_PATH_NOT_FOUND},
      {"D:\\hook.log", ERROR_PATH_NOT_FOUND},
      {"C:\\..\\..\\..\\etc\\passwd", ERROR_PATH_NOT_FOUND},  // ".." stops at the root
      {"C:\\bad|name", ERROR_INVALID_NAME},
  };
  // Each path fails before any file is looked for: a missing folder, a drive other than C:, ".."
  // going past the root to a C:\etc that does not exist, and a "|" in a name.
  for (const PathCase& p : paths) {
    EXPECT_EQ(CreateFileA(p.path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), p.error) << p.path;
  }
}

TEST_F(FilesTest, FilePointerMovesAndTruncates) {
  HANDLE file = CreateFileA("C:\\params.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  // Ten bytes leave the pointer at 10; FILE_END -4 gives 6, reading '6' moves it to 7,
  // FILE_CURRENT -2 gives 5, where SetEndOfFile cuts the size.
  WriteFile(file, "0123456789", 10, &written, nullptr);
  EXPECT_EQ(SetFilePointer(file, -4, nullptr, FILE_END), 6u);
  char c = 0;
  DWORD read = 0;
  ReadFile(file, &c, 1, &read, nullptr);
  EXPECT_EQ(c, '6');
  EXPECT_EQ(SetFilePointer(file, -2, nullptr, FILE_CURRENT), 5u);
  EXPECT_TRUE(SetEndOfFile(file));
  EXPECT_EQ(GetFileSize(file, nullptr), 5u);
  EXPECT_EQ(SetFilePointer(file, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  CloseHandle(file);
}

TEST_F(FilesTest, FoldersAttributesCopyAndDelete) {
  ASSERT_TRUE(CreateDirectoryA("C:\\DSP", nullptr));
  // Another case of an existing folder's name counts as that folder.
  EXPECT_FALSE(CreateDirectoryA("C:\\dsp", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(GetFileAttributesA("C:\\Dsp") & FILE_ATTRIBUTE_DIRECTORY, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\DSP"));
  WriteWhole("List", "eq");
  char current[MAX_PATH];
  // The count leaves out the terminating zero: "C:\DSP" is 6 characters.
  EXPECT_EQ(GetCurrentDirectoryA(sizeof current, current), 6u);
  EXPECT_STREQ(current, "C:\\DSP");

  EXPECT_TRUE(CopyFileA("C:\\Dsp\\List", "C:\\dsp\\Shifter", FALSE));
  EXPECT_FALSE(CopyFileA("C:\\Dsp\\List", "C:\\dsp\\Shifter", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_FALSE(CopyFileA("C:\\Dsp\\None", "C:\\dsp\\Other", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // While read-only, Shifter cannot be deleted; clearing the attribute lets DeleteFileA through.
  ASSERT_TRUE(SetFileAttributesA("Shifter", FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(GetFileAttributesA("Shifter") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_FALSE(DeleteFileA("Shifter"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(SetFileAttributesA("Shifter", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileA("Shifter"));
  EXPECT_EQ(GetFileAttributesA("Shifter"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // From C:\DSP, ".." is C:\; DSP still holds List, so it cannot be removed until "DSP\list" is
  // deleted, named in another case.
  ASSERT_TRUE(SetCurrentDirectoryA(".."));
  EXPECT_FALSE(DeleteFileA("DSP")) << "a folder is not a file";
  EXPECT_FALSE(RemoveDirectoryA("DSP"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_TRUE(DeleteFileA("DSP\\list"));
  EXPECT_TRUE(RemoveDirectoryA("DSP"));
}

TEST_F(FilesTest, MakeSureDirectoryPathExistsMakesEveryFolder) {
  // Every folder up to the last backslash is made; "hook.log" counts as a file name and is not
  // created, and a trailing backslash makes the whole path folders.
  EXPECT_TRUE(MakeSureDirectoryPathExists("C:\\Users\\kestrel\\AppData\\Roaming\\Kelvra\\hook.log"));
  EXPECT_NE(GetFileAttributesA("C:\\Users\\kestrel\\AppData\\Roaming\\Kelvra") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(GetFileAttributesA("C:\\Users\\kestrel\\AppData\\Roaming\\Kelvra\\hook.log"), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(MakeSureDirectoryPathExists("C:\\Users\\kestrel\\AppData\\Roaming\\Kelvra\\"));
  WriteWhole("C:\\blocker", "x");
  // A file named blocker stands where a folder is needed, so the path cannot be made.
  EXPECT_FALSE(MakeSureDirectoryPathExists("C:\\blocker\\inside\\x.txt"));
}

// Folders get a trailing backslash so a listing tells them from files; when the first find fails,
// error gets that failure and the list is empty.
std::vector<std::string> List(const char* pattern, DWORD* error = nullptr) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = GetLastError();
    return names;
  }
  do {
    names.push_back(data.cFileName);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) names.back() += "\\";
  } while (FindNextFileA(find, &data));
  // Read straight after the loop, so it holds why FindNextFileA stopped, expected to be
  // ERROR_NO_MORE_FILES.
  if (error != nullptr) *error = GetLastError();
  FindClose(find);
  return names;
}

TEST_F(FilesTest, FindListsMatchesInOrder) {
  ASSERT_TRUE(CreateDirectoryA("C:\\Skin", nullptr));
  ASSERT_TRUE(CreateDirectoryA("C:\\Skin\\Status", nullptr));
  for (const char* name : {"C:\\Skin\\head_2.png", "C:\\Skin\\Head_1.PNG", "C:\\Skin\\Position.ini",
                           "C:\\Skin\\README"}) {
    WriteWhole(name, "x");
  }
  DWORD error = 0;
  // The dot entries come first, then the names sorted without regard to case, Status among the
  // files, each keeping the case it was written in.
  EXPECT_EQ(List("C:\\Skin\\*.*", &error),
            (std::vector<std::string>{".\\", "..\\", "Head_1.PNG", "head_2.png", "Position.ini", "README",
                                      "Status\\"}));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_EQ(List("C:\\skin\\Head_*.png"), (std::vector<std::string>{"Head_1.PNG", "head_2.png"}));
  EXPECT_EQ(List("C:\\Skin\\Head_?.png").size(), 2u);
  // A folder with no match gives ERROR_FILE_NOT_FOUND; a missing folder gives
  // ERROR_PATH_NOT_FOUND.
  EXPECT_TRUE(List("C:\\Skin\\*.wav", &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(List("C:\\NoSkin\\*.*", &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // Only the first entry is checked, since the root may hold other folders sorting after Skin.
  EXPECT_EQ(List("C:\\*").front(), "Skin\\") << "no dot entries at a drive's root";
}

}  // namespace
