/* A system that acts on cue, for the reliability tests: a library put before
 * the C library (LD_PRELOAD) into the program under test. At the Nth call of
 * a system call it either fails the call with an errno, or does something
 * just before the real call that another program, the disk or the user
 * could do at that instant. The plan is read from TARVEX_CALL_PLAN:
 *
 *   plan   = step { ',' step }            (a newline separates steps too)
 *   step   = CALL [ '#' N [ '-' [ M ] ] ] { ':' filter } effect
 *   effect = '=' ERRNO                    the call fails with ERRNO, unmade
 *          | ':' action                   the action, then the real call
 *   filter = 'path=' PATH                 only the calls on PATH (below)
 *          | 'tmpfile'                    openat only: only O_TMPFILE opens
 *   action = 'signal=' SIG                kill(getpid(), SIG): TERM, INT, HUP,
 *                                         KILL, ... or a number (a signal the
 *                                         program blocks is delivered when it
 *                                         unblocks it)
 *          | 'append=' PATH ':' TEXT      TEXT written at the end of the file
 *          | 'rewrite=' PATH ':' TEXT     TEXT written over the file's first
 *                                         bytes, in place, then its
 *                                         modification time put back: its
 *                                         size and date as they were
 *          | 'replace=' PATH [':' TEXT]   the entry at PATH (a link, a file)
 *                                         replaced, by a rename over it, by a
 *                                         new regular file holding TEXT, or
 *                                         without TEXT the bytes the entry
 *                                         showed
 *          | 'remove=' PATH               the entry removed
 *          | 'sync=' PATH                 another program's sync of the file
 *                                         system that holds PATH (syncfs
 *                                         through a descriptor of its own)
 *
 * CALL is one of syncfs fsync fdatasync close openat linkat renameat
 * renameat2 unlinkat copy_file_range ioctl (the program's own calls; the C
 * library's calls to itself are not seen; of ioctl, FICLONE alone, a clone
 * of a file's blocks, is counted and acted on). '#N' is the Nth call that the step's filters let
 * through, counted from 1 over the whole process (the calls a signal handler
 * makes among them); '#N-' is the Nth and every later one, '#N-M' the Nth to
 * the Mth; without '#' every such call.
 *
 * Which file a call is on, for 'path=': for openat, unlinkat the name it is
 * given (for O_TMPFILE the directory); for linkat, renameat, renameat2
 * either of its two names; for fsync, fdatasync, close the file its
 * descriptor is open on (an unnamed file is on none); for copy_file_range
 * and ioctl either of its two descriptors' files (the one read from, the
 * one written); for syncfs the file system of its descriptor (the one that
 * holds PATH).
 *
 * PATH is a DOS path, 'C:\SRC\A.TXT' ('C:\' the root), mapped through
 * TARVEX_DRIVES (letter=host directory, ';' between them: the DOS names are
 * the upper-case host names), or a host path beginning with '/'. A PATH ends
 * at ':', '=' or ',', none of which a DOS name holds. TEXT runs to the end
 * of its step, with the escapes \r, \n, \, and \\. ERRNO is a name (EIO,
 * ENOSPC, EPERM, ...) or a number. Several steps may meet one call: their
 * actions run in the plan's order, then the call fails with the first
 * ERRNO among them, if any.
 *
 *   syncfs#2-=EIO                         every commit from the second on fails
 *   unlinkat:path=C:\SRC\F1.DAT=EIO       that source can never be deleted
 *   syncfs#1:append=C:\A.TXT:more\r\n     a log grows as the commit begins
 *   linkat#3:signal=TERM                  SIGTERM as the third copy is named
 *   openat#2:tmpfile:sync=D:\DST          another program syncs D: as the
 *                                         second copy is begun
 *   copy_file_range#1=ENOSPC              the kernel's copy finds the disk full
 *
 * TARVEX_CALL_PROGRAM=NAME: the plan acts only in a process whose program
 * file has that base name (so that setpriv or strace in front of it, which
 * load the library as well, are left alone).
 * TARVEX_CALL_LOG=FILE: every call of the list appended to FILE, one line
 * each: 'CALL#K PATH', for linkat, renameat, renameat2, copy_file_range and
 * ioctl 'CALL#K PATH PATH', K counting that call's name over the process, each PATH the host
 * path that 'path=' compares ('-' for none: an unnamed file; for syncfs
 * the descriptor's own file).
 *
 * A malformed plan, or a DOS path on a drive that TARVEX_DRIVES does not
 * give, is refused before the program starts: one line on standard error,
 * 'disk_faults: TARVEX_CALL_PLAN: step "...": what is wrong', exit status 99.
 */
#define _GNU_SOURCE
#include <ctype.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

enum Call { SYNCFS, FSYNC, FDATASYNC, CLOSE, OPENAT, LINKAT, RENAMEAT, RENAMEAT2, UNLINKAT, COPY_FILE_RANGE, IOCTL,
            CALLS };
static const char* const call_names[CALLS] = {"syncfs", "fsync", "fdatasync", "close", "openat", "linkat",
                                              "renameat", "renameat2", "unlinkat", "copy_file_range", "ioctl"};

enum Action { FAIL, SIGNAL, APPEND, REWRITE, REPLACE, REMOVE, SYNC };

#define MAX_STEPS 32
#define MAX_TEXT 512

struct Step {
  enum Call call;
  unsigned long from, to; /* calls from..to of those let through; to 0: no end */
  char path[PATH_MAX];    /* the filter, empty for none */
  int tmpfile;
  enum Action action;
  int value;              /* the errno or the signal */
  char target[PATH_MAX];  /* the action's file */
  char text[MAX_TEXT];
  size_t text_length;
  int has_text;
  unsigned long seen;     /* calls let through so far */
};

static struct Step steps[MAX_STEPS];
static int step_count;
static int active;          /* the plan acts in this process */
static int filtered[CALLS]; /* a step of this call has a path filter */
static unsigned long counts[CALLS];
static char log_path[PATH_MAX];

/* ------------------------------------------------------------ the real calls */

static void* real(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (f == NULL) {
    static const char line[] = "disk_faults: a call of the C library not found\n";
    (void)!write(2, line, sizeof line - 1);
    _exit(99);
  }
  return f;
}

typedef int (*fd_fn)(int);
typedef int (*openat_fn)(int, const char*, int, ...);
typedef int (*linkat_fn)(int, const char*, int, const char*, int);
typedef int (*renameat_fn)(int, const char*, int, const char*);
typedef int (*renameat2_fn)(int, const char*, int, const char*, unsigned);
typedef int (*unlinkat_fn)(int, const char*, int);
typedef ssize_t (*copy_file_range_fn)(int, off_t*, int, off_t*, size_t, unsigned);
typedef int (*ioctl_fn)(int, unsigned long, ...);

#define REAL(name, type)                  \
  static type real_##name(void) {         \
    static type f;                        \
    if (f == NULL) f = (type)real(#name); \
    return f;                             \
  }
REAL(syncfs, fd_fn)
REAL(fsync, fd_fn)
REAL(fdatasync, fd_fn)
REAL(close, fd_fn)
REAL(openat, openat_fn)
REAL(linkat, linkat_fn)
REAL(renameat, renameat_fn)
REAL(renameat2, renameat2_fn)
REAL(unlinkat, unlinkat_fn)
REAL(copy_file_range, copy_file_range_fn)
REAL(ioctl, ioctl_fn)

/* ------------------------------------------------------------ reading a plan */

static char drive_roots[26][PATH_MAX];

static void read_drives(void) {
  const char* drives = getenv("TARVEX_DRIVES");
  if (drives == NULL) return;
  const char* at = drives;
  while (*at != '\0') {
    const char* end = strchr(at, ';');
    size_t length = end ? (size_t)(end - at) : strlen(at);
    if (length > 2 && at[1] == '=' && isalpha((unsigned char)at[0]) && length - 2 < PATH_MAX) {
      char dir[PATH_MAX];
      memcpy(dir, at + 2, length - 2);
      dir[length - 2] = '\0';
      char* root = drive_roots[toupper((unsigned char)at[0]) - 'A'];
      if (realpath(dir, root) == NULL) snprintf(root, PATH_MAX, "%s", dir);
    }
    if (end == NULL) break;
    at = end + 1;
  }
}

static const char* plan_text;
static const char* step_start;

static void refuse(const char* what) {
  const char* end = step_start;
  while (*end != '\0' && *end != ',' && *end != '\n') ++end;
  fprintf(stderr, "disk_faults: TARVEX_CALL_PLAN: step \"%.*s\": %s\n", (int)(end - step_start), step_start, what);
  _exit(99);
}

static const struct {
  const char* name;
  int value;
} errnos[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EPERM", EPERM},   {"EACCES", EACCES},
              {"EROFS", EROFS},   {"EBUSY", EBUSY},   {"EEXIST", EEXIST}, {"ENOENT", ENOENT}, {"EXDEV", EXDEV},
              {"EINVAL", EINVAL}, {"ENOSYS", ENOSYS}, {"EMLINK", EMLINK}, {"EINTR", EINTR},   {"ENOMEM", ENOMEM},
              {"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"ENOTDIR", ENOTDIR}, {"EISDIR", EISDIR},
              {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOTSUP", ENOTSUP}, {"ENXIO", ENXIO}, {"ENODEV", ENODEV},
              {"ENOMEDIUM", ENOMEDIUM}, {"ETXTBSY", ETXTBSY}, {"EAGAIN", EAGAIN}, {"ENAMETOOLONG", ENAMETOOLONG}};

static const struct {
  const char* name;
  int value;
} signals[] = {{"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}, {"KILL", SIGKILL}, {"QUIT", SIGQUIT},
               {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"PIPE", SIGPIPE}, {"XFSZ", SIGXFSZ}, {"STOP", SIGSTOP}};

/* A name or number up to the end of the step. */
static int number_or_name(const char** at, int names_are_errnos) {
  const char* p = *at;
  size_t length = strspn(p, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_");
  *at = p + length;
  if (length == 0) refuse(names_are_errnos ? "no errno after '='" : "no signal after 'signal='");
  char word[32];
  if (length >= sizeof word) refuse("an errno or a signal too long");
  memcpy(word, p, length);
  word[length] = '\0';
  char* end;
  long value = strtol(word, &end, 10);
  if (*end == '\0' && value > 0 && value < 4096) return (int)value;
  if (names_are_errnos) {
    for (size_t i = 0; i < sizeof errnos / sizeof errnos[0]; ++i)
      if (strcmp(word, errnos[i].name) == 0) return errnos[i].value;
    refuse("an unknown errno (a name such as EIO, or a number)");
  }
  const char* name = strncmp(word, "SIG", 3) == 0 ? word + 3 : word;
  for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i)
    if (strcmp(name, signals[i].name) == 0) return signals[i].value;
  refuse("an unknown signal (TERM, INT, HUP, KILL, ... or a number)");
  return 0;
}

/* A PATH, as a host path, into out; *at moves past it. */
static void read_path(const char** at, char* out) {
  const char* p = *at;
  char dos[PATH_MAX];
  size_t length = 0;
  if (isalpha((unsigned char)p[0]) && p[1] == ':') {
    const char* root = drive_roots[toupper((unsigned char)p[0]) - 'A'];
    if (root[0] == '\0') refuse("a DOS path on a drive that TARVEX_DRIVES does not give");
    p += 2;
    for (; *p != '\0' && strchr(":=,\n", *p) == NULL && length + 1 < sizeof dos; ++p)
      dos[length++] = *p == '\\' ? '/' : *p;
    while (length > 0 && dos[length - 1] == '/') --length;
    dos[length] = '\0';
    if (length != 0 && dos[0] != '/') refuse("a DOS path must begin at its drive's root (C:\\...)");
    if ((size_t)snprintf(out, PATH_MAX, "%s%s", root, dos) >= PATH_MAX) refuse("a path too long");
  } else if (p[0] == '/') {
    while (*p != '\0' && strchr(":=,\n", *p) == NULL && length + 1 < PATH_MAX) out[length++] = *p++;
    while (length > 1 && out[length - 1] == '/') --length;
    out[length] = '\0';
  } else {
    refuse("a path is a DOS path (C:\\DIR\\NAME) or a host path (/...)");
  }
  *at = p;
}

/* A TEXT, to the end of the step. */
static void read_text(const char** at, struct Step* step) {
  const char* p = *at;
  while (*p != '\0' && *p != ',' && *p != '\n') {
    char c = *p++;
    if (c == '\\') {
      switch (*p) {
        case 'r': c = '\r'; break;
        case 'n': c = '\n'; break;
        case ',': c = ','; break;
        case '\\': c = '\\'; break;
        default: refuse("an escape other than \\r, \\n, \\, or \\\\ in a text");
      }
      ++p;
    }
    if (step->text_length == MAX_TEXT) refuse("a text too long");
    step->text[step->text_length++] = c;
  }
  step->has_text = 1;
  *at = p;
}

static int keyword(const char** at, const char* word) {
  size_t length = strlen(word);
  if (strncmp(*at, word, length) != 0) return 0;
  *at += length;
  return 1;
}

static unsigned long read_count(const char** at) {
  if (!isdigit((unsigned char)**at)) refuse("'#' takes a call's number, from 1");
  char* end;
  unsigned long n = strtoul(*at, &end, 10);
  if (n == 0) refuse("calls are counted from 1");
  *at = end;
  return n;
}

static void read_step(const char** at) {
  if (step_count == MAX_STEPS) refuse("more steps than the library keeps");
  struct Step* step = &steps[step_count];
  memset(step, 0, sizeof *step);
  const char* p = *at;
  size_t length = 0;
  while (isalnum((unsigned char)p[length]) || p[length] == '_') ++length;
  int call = -1;
  for (int i = 0; i < CALLS; ++i)
    if (strlen(call_names[i]) == length && strncmp(p, call_names[i], length) == 0) call = i;
  if (call < 0)
    refuse("no call of the list (syncfs fsync fdatasync close openat linkat renameat renameat2 unlinkat "
           "copy_file_range ioctl)");
  step->call = (enum Call)call;
  p += length;
  step->from = 1;
  if (*p == '#') {
    ++p;
    step->from = step->to = read_count(&p);
    if (*p == '-') {
      ++p;
      step->to = isdigit((unsigned char)*p) ? read_count(&p) : 0;
      if (step->to != 0 && step->to < step->from) refuse("a range that ends before it begins");
    }
  }
  for (;;) {
    if (*p == '=') {
      ++p;
      step->action = FAIL;
      step->value = number_or_name(&p, 1);
      break;
    }
    if (*p != ':') refuse("expected ':' and a filter or an action, or '=' and an errno");
    ++p;
    if (keyword(&p, "path=")) {
      if (step->path[0] != '\0') refuse("two paths to filter by");
      read_path(&p, step->path);
      filtered[call] = 1;
    } else if (keyword(&p, "tmpfile")) {
      if (call != OPENAT) refuse("'tmpfile' filters openat alone");
      step->tmpfile = 1;
    } else if (keyword(&p, "signal=")) {
      step->action = SIGNAL;
      step->value = number_or_name(&p, 0);
      break;
    } else if (keyword(&p, "append=")) {
      step->action = APPEND;
      read_path(&p, step->target);
      if (*p != ':') refuse("append= takes a path, ':' and a text");
      ++p;
      read_text(&p, step);
      break;
    } else if (keyword(&p, "rewrite=")) {
      step->action = REWRITE;
      read_path(&p, step->target);
      if (*p != ':') refuse("rewrite= takes a path, ':' and a text");
      ++p;
      read_text(&p, step);
      break;
    } else if (keyword(&p, "replace=")) {
      step->action = REPLACE;
      read_path(&p, step->target);
      if (*p == ':') {
        ++p;
        read_text(&p, step);
      }
      break;
    } else if (keyword(&p, "remove=")) {
      step->action = REMOVE;
      read_path(&p, step->target);
      break;
    } else if (keyword(&p, "sync=")) {
      step->action = SYNC;
      read_path(&p, step->target);
      break;
    } else {
      refuse("an unknown filter or action (path= tmpfile signal= append= rewrite= replace= remove= sync=)");
    }
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '\0' && *p != ',' && *p != '\n') refuse("more after the step's effect");
  ++step_count;
  *at = p;
}

__attribute__((constructor)) static void read_plan(void) {
  plan_text = getenv("TARVEX_CALL_PLAN");
  const char* program = getenv("TARVEX_CALL_PROGRAM");
  active = 1;
  if (program != NULL && program[0] != '\0') {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';
    const char* base = strrchr(exe, '/');
    active = strcmp(base ? base + 1 : exe, program) == 0;
  }
  const char* log = getenv("TARVEX_CALL_LOG");
  if (log != NULL && active) snprintf(log_path, sizeof log_path, "%s", log);
  if (plan_text == NULL) return;
  read_drives();
  const char* at = plan_text;
  for (;;) {
    while (*at == ' ' || *at == '\t' || *at == '\n' || *at == ',') ++at;
    if (*at == '\0') break;
    step_start = at;
    read_step(&at);
  }
  if (!active) step_count = 0;
}

/* -------------------------------------------------------- what a call is on */

/* The path of a descriptor, or "" (an unnamed file has none). */
static void path_of_fd(int fd, char* out) {
  char link[64];
  out[0] = '\0';
  if (fd == AT_FDCWD) {
    if (getcwd(out, PATH_MAX) == NULL) out[0] = '\0';
    return;
  }
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, out, PATH_MAX - 1);
  out[n > 0 ? n : 0] = '\0';
  if (n > 0 && (strstr(out, " (deleted)") != NULL || strchr(out, '/') == NULL)) out[0] = '\0';
}

/* The path that name names from dir. */
static void path_at(int dir, const char* name, char* out) {
  if (name != NULL && name[0] == '/') {
    snprintf(out, PATH_MAX, "%s", name);
    return;
  }
  path_of_fd(dir, out);
  if (out[0] == '\0' || name == NULL || name[0] == '\0' || strcmp(name, ".") == 0) return;
  size_t length = strlen(out);
  if (length > 0 && out[length - 1] == '/') --length;
  snprintf(out + length, PATH_MAX - length, "/%s", name);
}

struct Seen {
  char first[PATH_MAX], second[PATH_MAX];
  int fd_for_fs; /* syncfs: its file system is compared */
  int tmpfile;
};

static int on_path(const struct Seen* seen, const char* path) {
  if (seen->fd_for_fs >= 0) {
    struct stat a, b;
    return fstat(seen->fd_for_fs, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev;
  }
  return strcmp(seen->first, path) == 0 || strcmp(seen->second, path) == 0;
}

/* ------------------------------------------------------------------ actions */

static void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= (size_t)n;
  }
}

static void act(const struct Step* step) {
  switch (step->action) {
    case FAIL:
      break;
    case SIGNAL:
      kill(getpid(), step->value);
      break;
    case APPEND: {
      int fd = open(step->target, O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd >= 0) {
        write_all(fd, step->text, step->text_length);
        real_close()(fd);
      }
      break;
    }
    case REWRITE: {
      int fd = open(step->target, O_WRONLY | O_CLOEXEC);
      struct stat st;
      if (fd >= 0 && fstat(fd, &st) == 0) {
        write_all(fd, step->text, step->text_length);
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(fd, times);
      }
      if (fd >= 0) real_close()(fd);
      break;
    }
    case REPLACE: {
      char temporary[PATH_MAX + 32];
      const char* slash = strrchr(step->target, '/');
      snprintf(temporary, sizeof temporary, "%.*s/.at-call-%d", (int)(slash - step->target), step->target,
               (int)getpid());
      int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) break;
      if (step->has_text) {
        write_all(fd, step->text, step->text_length);
      } else {
        int in = open(step->target, O_RDONLY | O_CLOEXEC);
        char buffer[65536];
        ssize_t n;
        while (in >= 0 && (n = read(in, buffer, sizeof buffer)) > 0) write_all(fd, buffer, (size_t)n);
        if (in >= 0) real_close()(in);
      }
      real_close()(fd);
      if (rename(temporary, step->target) != 0) unlink(temporary);
      break;
    }
    case REMOVE:
      unlink(step->target);
      break;
    case SYNC: {
      int fd = open(step->target, O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        real_syncfs()(fd);
        real_close()(fd);
      }
      break;
    }
  }
}

static void log_call(enum Call call, const struct Seen* seen) {
  int fd = open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  char line[2 * PATH_MAX + 64];
  const int two = call == LINKAT || call == RENAMEAT || call == RENAMEAT2 || call == COPY_FILE_RANGE || call == IOCTL;
  int length = snprintf(line, sizeof line, "%s#%lu %s%s%s\n", call_names[call], counts[call],
                        seen->first[0] ? seen->first : "-", two ? " " : "",
                        two ? (seen->second[0] ? seen->second : "-") : "");
  write_all(fd, line, length < (int)sizeof line ? (size_t)length : sizeof line - 1);
  real_close()(fd);
}

/* Counts the call, runs what the plan says at it: 0, or the errno it is to
 * fail with. `describe` fills in what the call is on, asked only when a
 * filter or the log needs it. */
static int at_call(enum Call call, void (*describe)(struct Seen*, const void*), const void* args, int tmpfile) {
  int saved = errno;
  ++counts[call];
  struct Seen seen;
  seen.first[0] = seen.second[0] = '\0';
  seen.fd_for_fs = -1;
  seen.tmpfile = tmpfile;
  if (filtered[call] || log_path[0] != '\0') describe(&seen, args);
  if (log_path[0] != '\0') log_call(call, &seen);
  int fail = 0;
  for (int i = 0; i < step_count; ++i) {
    struct Step* step = &steps[i];
    if (step->call != call) continue;
    if (step->tmpfile && !seen.tmpfile) continue;
    if (step->path[0] != '\0' && !on_path(&seen, step->path)) continue;
    unsigned long n = ++step->seen;
    if (n < step->from || (step->to != 0 && n > step->to)) continue;
    if (step->action == FAIL) {
      if (fail == 0) fail = step->value;
    } else {
      act(step);
    }
  }
  errno = saved;
  return fail;
}

/* ------------------------------------------------------------ the wrappers */

struct FdArgs {
  int fd;
  int whole_fs;
};
static void describe_fd(struct Seen* seen, const void* args) {
  const struct FdArgs* a = args;
  path_of_fd(a->fd, seen->first);
  if (a->whole_fs) seen->fd_for_fs = a->fd;
}

#define FD_CALL(name, CALL, whole)                        \
  int name(int fd) {                                      \
    struct FdArgs args = {fd, whole};                     \
    int fail = at_call(CALL, describe_fd, &args, 0);      \
    if (fail != 0) {                                      \
      errno = fail;                                       \
      return -1;                                          \
    }                                                     \
    return real_##name()(fd);                             \
  }
FD_CALL(syncfs, SYNCFS, 1)
FD_CALL(fsync, FSYNC, 0)
FD_CALL(fdatasync, FDATASYNC, 0)
FD_CALL(close, CLOSE, 0)

struct AtArgs {
  int dir;
  const char* name;
  int dir2;
  const char* name2;
};
static void describe_at(struct Seen* seen, const void* args) {
  const struct AtArgs* a = args;
  path_at(a->dir, a->name, seen->first);
  if (a->name2 != NULL) path_at(a->dir2, a->name2, seen->second);
}

int openat(int dir, const char* name, int flags, ...) {
  va_list list;
  va_start(list, flags);
  mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(list, mode_t) : 0;
  va_end(list);
  struct AtArgs args = {dir, name, 0, NULL};
  int fail = at_call(OPENAT, describe_at, &args, (flags & O_TMPFILE) == O_TMPFILE);
  if (fail != 0) {
    errno = fail;
    return -1;
  }
  return real_openat()(dir, name, flags, mode);
}

int unlinkat(int dir, const char* name, int flags) {
  struct AtArgs args = {dir, name, 0, NULL};
  int fail = at_call(UNLINKAT, describe_at, &args, 0);
  if (fail != 0) {
    errno = fail;
    return -1;
  }
  return real_unlinkat()(dir, name, flags);
}

int linkat(int dir, const char* name, int dir2, const char* name2, int flags) {
  struct AtArgs args = {dir, name, dir2, name2};
  int fail = at_call(LINKAT, describe_at, &args, 0);
  if (fail != 0) {
    errno = fail;
    return -1;
  }
  return real_linkat()(dir, name, dir2, name2, flags);
}

int renameat(int dir, const char* name, int dir2, const char* name2) {
  struct AtArgs args = {dir, name, dir2, name2};
  int fail = at_call(RENAMEAT, describe_at, &args, 0);
  if (fail != 0) {
    errno = fail;
    return -1;
  }
  return real_renameat()(dir, name, dir2, name2);
}

int renameat2(int dir, const char* name, int dir2, const char* name2, unsigned flags) {
  struct AtArgs args = {dir, name, dir2, name2};
  int fail = at_call(RENAMEAT2, describe_at, &args, 0);
  if (fail != 0) {
    errno = fail;
    return -1;
  }
  return real_renameat2()(dir, name, dir2, name2, flags);
}

struct PairArgs {
  int in, out;
};
static void describe_pair(struct Seen* seen, const void* args) {
  const struct PairArgs* a = args;
  path_of_fd(a->in, seen->first);
  path_of_fd(a->out, seen->second);
}

ssize_t copy_file_range(int in, off_t* in_at, int out, off_t* out_at, size_t length, unsigned flags) {
  struct PairArgs args = {in, out};
  int fail = at_call(COPY_FILE_RANGE, describe_pair, &args, 0);
  if (fail != 0) {
    errno = fail;
    return -1;
  }
  return real_copy_file_range()(in, in_at, out, out_at, length, flags);
}

/* The third argument, where there is one, is passed on as the word it came
 * in: the kernel reads it as such. */
int ioctl(int fd, unsigned long request, ...) {
  va_list list;
  va_start(list, request);
  unsigned long arg = va_arg(list, unsigned long);
  va_end(list);
  if (request == FICLONE) {
    struct PairArgs args = {(int)arg, fd};
    int fail = at_call(IOCTL, describe_pair, &args, 0);
    if (fail != 0) {
      errno = fail;
      return -1;
    }
  }
  return real_ioctl()(fd, request, arg);
}
