/* A disk that fails on cue, for the copies that wait for it, loaded with
 * LD_PRELOAD into the program under test:
 *   TARVEX_SYNCFS_FAILS_FROM=N  syncfs fails with EIO from its Nth call on,
 *                               writing nothing, as a disk whose write-back
 *                               failed reports it;
 *   TARVEX_UNLINK_FAILS=PATH    unlinkat of the host file PATH fails with
 *                               EIO, as a source's disk may refuse at last;
 *   TARVEX_OTHER_SYNC_AT=N      as the Nth file without a name is opened,
 *                               another program's sync of its file system
 *                               (which meets the write-back errors so far
 *                               first), and then
 *   TARVEX_OTHER_SYNC_FREES=PATH the file PATH removed, making room on the
 *                               disk's backing store.
 * Every other call goes to the system as it is. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int (*real_syncfs(void))(int) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "syncfs");
  return real;
}

int syncfs(int fd) {
  static int calls;
  const char* from = getenv("TARVEX_SYNCFS_FAILS_FROM");
  if (from != NULL && ++calls >= atoi(from)) {
    errno = EIO;
    return -1;
  }
  return real_syncfs()(fd);
}

int unlinkat(int dirfd, const char* name, int flags) {
  static int (*real)(int, const char*, int);
  if (real == NULL) real = (int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat");
  const char* refused = getenv("TARVEX_UNLINK_FAILS");
  if (refused != NULL && name[0] != '/') {
    char link[64], dir[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    ssize_t n = readlink(link, dir, sizeof dir - 1);
    size_t length = n > 0 ? (size_t)n : 0;
    if (length != 0 && strncmp(refused, dir, length) == 0 && refused[length] == '/' &&
        strcmp(refused + length + 1, name) == 0) {
      errno = EIO;
      return -1;
    }
  }
  return real(dirfd, name, flags);
}

int openat(int dirfd, const char* name, int flags, ...) {
  static int (*real)(int, const char*, int, ...);
  static int unnamed;
  if (real == NULL) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
  va_end(args);
  const char* at = getenv("TARVEX_OTHER_SYNC_AT");
  if (at != NULL && (flags & O_TMPFILE) == O_TMPFILE && ++unnamed == atoi(at)) {
    int other = real(dirfd, name, O_RDONLY | O_DIRECTORY);
    if (other >= 0) {
      real_syncfs()(other);
      close(other);
    }
    const char* frees = getenv("TARVEX_OTHER_SYNC_FREES");
    if (frees != NULL) unlink(frees);
  }
  return real(dirfd, name, flags, mode);
}
