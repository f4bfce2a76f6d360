/* Fault injection for the tests of failing writes, loaded with LD_PRELOAD into a
 * separate R process.  It stands in front of the C library's open, write and
 * close and of the two DEFLATE entry points, and fails them as the
 * environment asks:
 *
 *   FAULT_SHIM_DEFLATE_FAIL_AT=N  the Nth DEFLATE call (zlib's deflate and
 *                                 ISA-L's isal_deflate counted together, from
 *                                 1, since the value last changed) reports an
 *                                 error; the calls before and after it work
 *                                 normally.
 *   FAULT_SHIM_PATH=TEXT          write faults apply only to the file whose
 *                                 path contains TEXT (the last one opened).
 *   FAULT_SHIM_WRITE=MODE         eintr:  every other write fails with EINTR
 *                                 short:  a write takes at most 1000 bytes
 *                                 zero:   a write accepts no bytes
 *                                 eio, enospc: a write fails with that error
 *   FAULT_SHIM_WRITE_AFTER=N      zero, eio and enospc start once N bytes are
 *                                 in the file (the write that crosses N is
 *                                 cut short at N), so exactly N bytes remain.
 *   FAULT_SHIM_WRITE_MIN=N        zero, eio and enospc hit only writes of at
 *                                 least N bytes.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <fcntl.h>
#include <link.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

static pthread_mutex_t deflate_lock = PTHREAD_MUTEX_INITIALIZER;
static long long deflate_calls;
static char deflate_setting[32];
static atomic_int target_fd = -1;
static long long target_written;
static int eintr_toggle;

static long long env_number(const char* name, long long fallback) {
  const char* v = getenv(name);
  return v != NULL && *v != '\0' ? atoll(v) : fallback;
}

/* The setting is changed by the R thread between writes; the calls of one
 * write may come from several threads at once. */
static int deflate_should_fail(void) {
  const char* v = getenv("FAULT_SHIM_DEFLATE_FAIL_AT");
  if (v == NULL) v = "";
  pthread_mutex_lock(&deflate_lock);
  if (strncmp(v, deflate_setting, sizeof deflate_setting) != 0) {
    strncpy(deflate_setting, v, sizeof deflate_setting - 1);
    deflate_calls = 0;
  }
  long long call = ++deflate_calls;
  pthread_mutex_unlock(&deflate_lock);
  long long at = atoll(v);
  return at > 0 && call == at;
}

/* The compression libraries may be loaded privately, with the package's
 * library (R loads it RTLD_LOCAL), where RTLD_NEXT does not look: then the
 * symbol is taken from the loaded object whose name contains `part`. */
struct lookup {
  const char* part;
  const char* symbol;
  void* found;
};

static int lookup_in(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  struct lookup* l = data;
  if (l->found != NULL || info->dlpi_name == NULL || strstr(info->dlpi_name, l->part) == NULL) {
    return 0;
  }
  void* handle = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
  if (handle != NULL) l->found = dlsym(handle, l->symbol);
  return l->found != NULL;
}

static void* real_symbol(const char* symbol, const char* part) {
  void* found = dlsym(RTLD_NEXT, symbol);
  if (found == NULL) {
    struct lookup l = {part, symbol, NULL};
    dl_iterate_phdr(lookup_in, &l);
    found = l.found;
  }
  if (found == NULL) {
    static const char msg[] = "fault_shim: real DEFLATE function not found\n";
    ssize_t ignored = syscall(SYS_write, 2, msg, sizeof msg - 1);
    (void)ignored;
    abort();
  }
  return found;
}

int deflate(void* strm, int flush) {
  static int (*real)(void*, int);
  if (real == NULL) real = (int (*)(void*, int))real_symbol("deflate", "libz");
  if (deflate_should_fail()) return -2; /* Z_STREAM_ERROR */
  return real(strm, flush);
}

int isal_deflate(void* stream) {
  static int (*real)(void*);
  if (real == NULL) real = (int (*)(void*))real_symbol("isal_deflate", "libisal");
  if (deflate_should_fail()) return -8; /* INVALID_PARAM */
  return real(stream);
}

static void note_open(const char* path, int fd) {
  const char* want = getenv("FAULT_SHIM_PATH");
  if (fd >= 0 && want != NULL && *want != '\0' && strstr(path, want) != NULL) {
    target_written = 0;
    eintr_toggle = 0;
    atomic_store(&target_fd, fd);
  }
}

static int open_with(const char* symbol, const char* path, int flags, va_list ap) {
  static int (*real_open)(const char*, int, ...);
  static int (*real_open64)(const char*, int, ...);
  int (**slot)(const char*, int, ...) = strcmp(symbol, "open") == 0 ? &real_open : &real_open64;
  if (*slot == NULL) *slot = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, symbol);
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) mode = (mode_t)va_arg(ap, int);
  int fd = (*slot)(path, flags, mode);
  note_open(path, fd);
  return fd;
}

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int fd = open_with("open", path, flags, ap);
  va_end(ap);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int fd = open_with("open64", path, flags, ap);
  va_end(ap);
  return fd;
}

int close(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
  int expected = fd;
  atomic_compare_exchange_strong(&target_fd, &expected, -1);
  return real(fd);
}

ssize_t write(int fd, const void* buf, size_t count) {
  static ssize_t (*real)(int, const void*, size_t);
  if (real == NULL) real = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  const char* mode = getenv("FAULT_SHIM_WRITE");
  if (fd != atomic_load(&target_fd) || mode == NULL || count == 0) return real(fd, buf, count);

  if (strcmp(mode, "eintr") == 0) {
    eintr_toggle = !eintr_toggle;
    if (eintr_toggle) {
      errno = EINTR;
      return -1;
    }
  } else if (strcmp(mode, "short") == 0) {
    if (count > 1000) count = 1000;
  } else {
    long long after = env_number("FAULT_SHIM_WRITE_AFTER", 0);
    long long min = env_number("FAULT_SHIM_WRITE_MIN", 0);
    if ((long long)count >= min && target_written + (long long)count > after) {
      if (target_written < after) {
        count = (size_t)(after - target_written);
      } else if (strcmp(mode, "zero") == 0) {
        return 0;
      } else {
        errno = strcmp(mode, "enospc") == 0 ? ENOSPC : EIO;
        return -1;
      }
    }
  }
  ssize_t n = real(fd, buf, count);
  if (n > 0) target_written += n;
  return n;
}
