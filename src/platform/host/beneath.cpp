#include "platform/host/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace {

bool kernelHasOpenat2 = true;

}  // namespace

// Every step opens one name, without following it, relative to the
// directory reached so far; a link is read and its text walked in its
// place. ".." goes back along the directories walked, so it never climbs
// above the root.
int WalkBeneath(const DriveRoot& root, const std::string& rel, int flags, mode_t mode) {
  std::vector<int> walked;
  auto here = [&] { return walked.empty() ? root.Fd : walked.back(); };
  auto done = [&](int fd) {
    int error = errno;
    for (int open : walked) close(open);
    errno = error;
    return fd;
  };
  auto fail = [&](int error) {
    errno = error;
    return done(-1);
  };
  std::string rest = rel;
  unsigned links = 0;
  for (;;) {
    size_t start = rest.find_first_not_of('/');
    if (start == std::string::npos) return done(openat(here(), ".", flags | O_CLOEXEC, mode));
    size_t end = rest.find('/', start);
    std::string name = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    rest.erase(0, end == std::string::npos ? rest.size() : end);
    bool last = rest.find_first_not_of('/') == std::string::npos;
    if (name == ".") continue;
    if (name == "..") {
      if (walked.empty()) return fail(EXDEV);
      close(walked.back());
      walked.pop_back();
      continue;
    }
    char text[PATH_MAX];
    ssize_t n = readlinkat(here(), name.c_str(), text, sizeof text);
    if (n >= 0 && !(last && (flags & O_NOFOLLOW) != 0)) {
      if (++links > 40) return fail(ELOOP);
      std::string target(text, static_cast<size_t>(n));
      if (!target.empty() && target[0] == '/') {
        // Inside only when it names the drive's directory or a place below.
        const std::string& real = root.Real;
        if (target.compare(0, real.size(), real) != 0 || (target.size() > real.size() && target[real.size()] != '/'))
          return fail(EXDEV);
        target.erase(0, real.size());
        for (int open : walked) close(open);
        walked.clear();
      }
      rest = target + "/" + rest;
      continue;
    }
    if (n < 0 && errno != EINVAL && errno != ENOENT) return fail(errno);
    if (last) return done(openat(here(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    int fd = openat(here(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    walked.push_back(fd);
  }
}

int OpenBeneath(const DriveRoot& root, const std::string& rel, int flags, mode_t mode) {
  if (kernelHasOpenat2) {
    struct open_how how = {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = syscall(SYS_openat2, root.Fd, rel.empty() ? "." : rel.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EXDEV: out of the drive, or an absolute link, which may lead inside;
    // EAGAIN: a rename elsewhere raced with a "..". The walk decides both.
    if (errno == ENOSYS) kernelHasOpenat2 = false;
    else if (errno != EXDEV && errno != EAGAIN) return -1;
  }
  return WalkBeneath(root, rel, flags, mode);
}
