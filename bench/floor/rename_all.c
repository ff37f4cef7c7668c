/* The least a same-drive move can do: rename every entry of one directory
 * into another, in name order as Tarvex takes them, relative to the two
 * directories' descriptors, refusing to replace. No output, no checks
 * beyond the system call's own.
 *
 *     rename_all SRC DST
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int visible(const struct dirent *entry)
{
    return entry->d_name[0] != '.';
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    struct dirent **names;
    int count = scandir(argv[1], &names, visible, alphasort);
    int from = open(argv[1], O_RDONLY | O_DIRECTORY);
    int dst = open(argv[2], O_RDONLY | O_DIRECTORY);
    if (count < 0 || from < 0 || dst < 0) {
        perror("rename_all");
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        const struct dirent *entry = names[i];
        if (renameat2(from, entry->d_name, dst, entry->d_name, RENAME_NOREPLACE) != 0) {
            perror(entry->d_name);
            return 1;
        }
    }
    return 0;
}
