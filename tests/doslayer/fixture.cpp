/*
 * Runs part of a test in a forked child and carries its text back through a pipe; what the part
 * changes in memory ends with the child.
 */
#include "fixture.h"

#include <sys/wait.h>
#include <unistd.h>

namespace doslayer {

std::string InChild(const std::function<std::string()>& part) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "no pipe";
  pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    std::string result;
    try {
      result = part();
    } catch (const memdos::Exited& exited) {
      result = "exited " + std::to_string(exited.Code);
    } catch (const std::exception& error) {
      result = std::string("error: ") + error.what();
    }
    for (size_t done = 0; done < result.size();) {
      ssize_t n = write(pipeEnds[1], result.data() + done, result.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // _exit leaves stdio buffers copied from the parent unflushed.
    _exit(0);
  }
  // With this write end still open in the parent, read would never see end of file and the loop
  // would hang.
  close(pipeEnds[1]);
  std::string result;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "the child died";
  return result;
}

}  // namespace doslayer
