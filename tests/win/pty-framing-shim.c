// SPDX-License-Identifier: MIT
/* Test-only LD_PRELOAD shim for running the Windows library under Wine on a pseudo-terminal.
 * A pty always keeps 8 data bits and no parity, and glibc's tcsetattr reports EINVAL when the
 * settings it reads back differ, so Wine's SetCommState fails for "9600,o,7,1" from the second
 * time on. On a pty only, this retries with the framing the pty keeps and reports success. Real
 * ports, and Windows, never see this. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

static int isPseudoTerminal(int fd)
{
    char link[64], target[256];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = '\0';
    return strncmp(target, "/dev/pts/", 9) == 0;
}

int tcsetattr(int fd, int action, const struct termios* settings)
{
    static int (*real)(int, int, const struct termios*);
    if (real == NULL)
        real = (int (*)(int, int, const struct termios*))dlsym(RTLD_NEXT, "tcsetattr");
    const int result = real(fd, action, settings);
    if (result == 0 || errno != EINVAL || settings == NULL || !isPseudoTerminal(fd)) return result;
    struct termios kept = *settings;
    kept.c_cflag = (kept.c_cflag & ~(tcflag_t)(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB)) | CS8;
    if (real(fd, action, &kept) == 0) return 0;
    errno = EINVAL;
    return -1;
}
