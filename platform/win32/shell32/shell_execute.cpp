// ShellExecute: opening a program, document or URL goes to the machine's
// process facade, which starts our own programs and records the rest.
#include <shellapi.h>

#include <string>
#include <w32internal/kernel32/launch.h>
#include <w32sim/processes.h>

HINSTANCE ShellExecuteA(HWND, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT showCommand) {
  if (file == nullptr || *file == '\0') return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(ERROR_FILE_NOT_FOUND));
  std::string line = std::string("\"") + file + "\"";
  if (parameters != nullptr && *parameters != '\0') line += std::string(" ") + parameters;
  w32::detail::StartOrRecord({"ShellExecute", file, line, directory != nullptr ? directory : "",
                              operation != nullptr ? operation : "open", showCommand});
  return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(42));  // above 32: done
}
