// kestrel-host run as a program: it boots the machine, lists the audio
// interfaces, and a user-mode program in this test's process reaches the
// driver over its socket; it stops cleanly when its input ends.
#include <gtest/gtest.h>
#include <hostlink/hostlink.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/core/divo_requests.h"
#include "driver/core/private_control_codes.h"
#include "tests/support/child_program.h"
#include "tests/support/run_program.h"
#include "tests/support/served_machine.h"

namespace {

TEST(KestrelHostTest, ServesAProgramOverItsSocketAndStopsWhenItsInputEnds) {
  const ktest::TemporaryFolder folder("/tmp/kestrel-host-test-XXXXXX");
  ASSERT_FALSE(folder.Path().empty());
  const std::string socketPath = folder.Path() + "/machine";
  ktest::ChildProgram host;
  ASSERT_TRUE(host.Start({ktest::ProgramBesideTests(KESTREL_HOST_PATH), "--socket", socketPath, "--stdin-stop"}));

  std::string wavePath;
  bool ready = false;
  while (!ready) {
    const std::string text = host.Line();
    if (text.rfind("<ended", 0) == 0) break;
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text.rfind("interface ", 0) == 0 && lower.find("\\aa_wave") != std::string::npos) wavePath = text.substr(10);
    ready = text.rfind("ready ", 0) == 0;
  }
  ASSERT_TRUE(ready);
  ASSERT_FALSE(wavePath.empty());

  {
    hostlink::Status status = 0;
    auto link = hostlink::ConnectToHost(socketPath, hostlink::ProcessInfo{9, false}, &status);
    ASSERT_NE(link, nullptr) << status;
    uint64_t file = 0;
    ASSERT_EQ(link->Open(std::u16string(wavePath.begin(), wavePath.end()), 0x80000000u, &file), 0);
    PrivateRequestHeader header{DIVO_PLACE_SYSTEM, 0, 0, 2, DIVO_FRAME_BYTES + DIVO_IDENTIFY_BODY};
    DivoRequestFrame frame{DIVO_SYS_IDENTIFY, DIVO_GET, DIVO_IDENTIFY_BODY};
    std::vector<uint8_t> buffer(sizeof(header) + sizeof(frame) + DIVO_IDENTIFY_BODY);
    std::memcpy(buffer.data(), &header, sizeof(header));
    std::memcpy(buffer.data() + sizeof(header), &frame, sizeof(frame));
    std::memcpy(buffer.data() + sizeof(header) + sizeof(frame), DIVO_IDENTIFY_TAG, 4);
    uint32_t returned = 0;
    const auto length = static_cast<uint32_t>(buffer.size());
    EXPECT_EQ(link->DeviceControl(file, IOCTL_KESTREL_DIVO_REQUEST, buffer.data(), length, buffer.data(), length,
                                  &returned),
              0);
    EXPECT_EQ(returned, length);
    EXPECT_EQ(buffer[sizeof(header) + sizeof(frame) + 4], 1) << "version 1.0.0.5";
  }

  host.CloseInput();  // end of input: the host stops
  EXPECT_EQ(host.Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(socketPath));
}

}  // namespace
