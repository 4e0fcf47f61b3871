/* SPDX-FileCopyrightText: 2026 the hello authors */
/* SPDX-License-Identifier: MIT */

/* The floor for a program that starts glibc: one write(2) and return. */
#include <unistd.h>

int main(void)
{
    static const char line[] = "Hello, World!\n";
    return write(STDOUT_FILENO, line, sizeof line - 1) == (ssize_t)(sizeof line - 1) ? 0 : 1;
}
