/*
 * Runs a function in a forked child and collects the text it returns through a pipe, which the
 * parent reads to its end before waiting for the child.
 */
#include "tests/support/ChildProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

ChildResult RunInChild(const std::function<std::string()>& work) {
  ChildResult result;
  int channel[2];
  if (pipe(channel) != 0) return result;
  // Output still buffered here would be copied into the child and could appear twice.
  fflush(nullptr);
  const pid_t child = fork();
  if (child == -1) {
    close(channel[0]);
    close(channel[1]);
    return result;
  }
  if (child == 0) {
    close(channel[0]);
    const std::string said = work();
    const ssize_t written = write(channel[1], said.data(), said.size());
    _exit(written == ssize_t(said.size()) ? 0 : 2);
  }
  // While the parent keeps its own write end open, read never reports the end.
  close(channel[1]);
  char buffer[512];
  ssize_t got;
  while ((got = read(channel[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, size_t(got));
  close(channel[0]);
  int status = 0;
  result.exited = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}
