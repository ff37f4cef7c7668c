/* The loop every floor program shares: each entry of SRC that does not
 * begin with ".", in name order as Tarvex takes them, handed to `one` with
 * the descriptors of SRC and DST. The first failure is reported with the
 * entry's name and ends the loop.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static int visible(const struct dirent *entry)
{
    return entry->d_name[0] != '.';
}

static int each_entry(const char *program, const char *src, const char *dst,
                      int (*one)(int from, int to, const char *name))
{
    struct dirent **names;
    int count = scandir(src, &names, visible, alphasort);
    int from = open(src, O_RDONLY | O_DIRECTORY);
    int to = open(dst, O_RDONLY | O_DIRECTORY);
    if (count < 0 || from < 0 || to < 0) {
        perror(program);
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        if (one(from, to, names[i]->d_name) != 0) {
            perror(names[i]->d_name);
            return 1;
        }
    }
    return 0;
}
