/* Preloaded into a benchmark's second Pondel run: every sync returns at once,
 * so the difference from the first run is what putting mail on disk costs. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <unistd.h>

int fsync(int fd) { (void)fd; return 0; }
int fdatasync(int fd) { (void)fd; return 0; }
int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
    (void)fd; (void)offset; (void)nbytes; (void)flags;
    return 0;
}
void sync(void) {}
int syncfs(int fd) { (void)fd; return 0; }
