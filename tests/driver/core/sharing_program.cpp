// The sharing scenario as a separate program: connects to the machine's
// socket (argument 1) as process 500, opens the wave filter (argument 2,
// UTF-8), runs the set-up, prints "playing <ASIO tone Hz>" and waits for a line on standard
// input while the machine plays, then stops and closes everything. Exit code
// 0, or the number of the step that failed.
#include <cstdio>
#include <string>

#include "tests/driver/core/sharing_scenario.h"

int main(int argc, char** argv) {
  if (argc != 3) return 100;
  hostlink::Status status = 0;
  auto link = hostlink::ConnectToHost(argv[1], hostlink::ProcessInfo{500, false}, &status);
  if (!link) return 101;
  const std::string path8 = argv[2];
  const std::u16string path(path8.begin(), path8.end());
  sharing_scenario::Session session;
  session.Link = link.get();
  if (const int failed = sharing_scenario::Start(session, path)) return failed;
  std::printf("playing %.6f\n", session.AsioToneHz);
  std::fflush(stdout);
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 102;
  return sharing_scenario::Finish(session);
}
