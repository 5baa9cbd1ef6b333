// A model of one spinning disk, as a FUSE file system over a folder: every
// read of file content goes through one head. The files lie one after the
// other, in the order of their inode numbers in the folder below (about the
// order a fresh ext4 disk gives files written one after the other), each in
// one piece. A read costs, from where the head stands: nothing when the disk's
// read-ahead segment already holds it; the transfer alone when it goes on from
// there; else a seek (SEEK_MS + FULL_STROKE_MS x sqrt(distance / 1 TB)), half a
// turn (4.17 ms at 7,200 rpm) and the transfer at 150 MB/s. Once a read is
// served the disk goes on reading ahead into its segment (2 MiB) until the
// next command comes. Commands are served one at a time in the order they
// come from the host's scheduler (in the order of their places from the head
// on), or, with --ncq N, the one of the N oldest that is quickest to reach. A
// read a little past the head (512 KiB) is read through to, not sought.
// Folders, names and statuses cost nothing: the model is of file content.
//
//   model-disk BACKING MOUNTPOINT [--ncq N] [--stats FILE] [FUSE options]
//
// Built by bench/model-disk/run; needs libfuse3 (libfuse3-dev to build).

#define _GNU_SOURCE
#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define SEEK_MS 1.0
#define FULL_STROKE_MS 11.0
#define HALF_TURN_MS 4.17
#define BYTES_PER_S 150e6
#define SEGMENT (2u << 20)
#define TERABYTE 1e12
#define READ_THROUGH (512u << 10)

static char backing[4096];
static int ncq = 0;
static const char* stats_path = NULL;

// ---- layout: inode -> place on the disk -----------------------------------
struct placed {
    ino_t ino;
    uint64_t size;
    uint64_t at;
};
static struct placed* places = NULL;
static size_t place_count = 0, place_room = 0;

static int collect(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
    (void)path;
    (void)ftw;
    if (flag == FTW_F && S_ISREG(st->st_mode)) {
        if (place_count == place_room) {
            place_room = place_room ? place_room * 2 : 4096;
            places = realloc(places, place_room * sizeof *places);
        }
        places[place_count].ino = st->st_ino;
        places[place_count].size = (uint64_t)st->st_size;
        place_count++;
    }
    return 0;
}

static int by_ino(const void* a, const void* b) {
    const struct placed* x = a;
    const struct placed* y = b;
    return x->ino < y->ino ? -1 : x->ino > y->ino;
}

static void lay_out(void) {
    nftw(backing, collect, 64, FTW_PHYS);
    qsort(places, place_count, sizeof *places, by_ino);
    uint64_t at = 1u << 20;
    for (size_t i = 0; i < place_count; ++i) {
        places[i].at = at;
        at += (places[i].size + 4095) / 4096 * 4096;
    }
}

static uint64_t place_of(ino_t ino) {
    size_t lo = 0, hi = place_count;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (places[mid].ino < ino) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < place_count && places[lo].ino == ino ? places[lo].at : 0;
}

// ---- the head ---------------------------------------------------------------
struct command {
    uint64_t at, bytes;
    int served;
    struct command* next;
};

static pthread_mutex_t head_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t head_wake = PTHREAD_COND_INITIALIZER;
static struct command* queue_head = NULL; // oldest first
static int head_busy = 0;
static uint64_t head_at = 0;        // where the head stands after the last command
static double head_done = 0;        // when it ended, in s
static uint64_t segment_start = 0;  // the read-ahead segment begins here
static uint64_t served_commands = 0, seeks = 0, bytes_served = 0;
static double busy_s = 0;

static double now_s(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void sleep_until(double t) {
    struct timespec ts;
    ts.tv_sec = (time_t)t;
    ts.tv_nsec = (long)((t - (double)ts.tv_sec) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL) == EINTR) {
    }
}

// Where the read-ahead has got to by `t`: the head read on from head_at.
static uint64_t ahead_end(double t) {
    double more = (t - head_done) * BYTES_PER_S;
    uint64_t limit = segment_start + SEGMENT;
    uint64_t end = head_at + (uint64_t)(more > 0 ? more : 0);
    return end > limit ? (limit > head_at ? limit : head_at) : end;
}

// The time command `c` takes from now, and whether it seeks.
static double cost_of(const struct command* c, double t, int* seeking) {
    uint64_t end = ahead_end(t);
    *seeking = 0;
    if (c->at >= segment_start && c->at <= end) {
        uint64_t last = c->at + c->bytes;
        return last <= end ? 0.0 : (double)(last - end) / BYTES_PER_S;
    }
    if (c->at > end && c->at - end <= READ_THROUGH) {
        // A little further on: reading on to it beats a seek.
        return (double)(c->at + c->bytes - end) / BYTES_PER_S;
    }
    *seeking = 1;
    double distance = fabs((double)c->at - (double)end);
    return (SEEK_MS + FULL_STROKE_MS * sqrt(distance / TERABYTE) + HALF_TURN_MS) / 1e3 +
           (double)c->bytes / BYTES_PER_S;
}

static struct command* chosen = NULL; // the command the free head serves next

// Without NCQ the host's scheduler hands the disk one command at a time, in the
// order of their places from the head on (and back to the first past the last),
// as Linux does for a rotational disk; with NCQ the disk itself picks the
// quickest to reach of the oldest N.
static struct command* pick_next(void) {
    if (!queue_head) {
        return NULL;
    }
    struct command* pick = queue_head;
    if (ncq <= 1) {
        struct command* first = NULL;
        struct command* onward = NULL;
        for (struct command* q = queue_head; q; q = q->next) {
            if (!first || q->at < first->at) {
                first = q;
            }
            if (q->at >= head_at && (!onward || q->at < onward->at)) {
                onward = q;
            }
        }
        return onward ? onward : first;
    }
    double t = now_s();
    double best = 1e9;
    int n = 0;
    for (struct command* q = queue_head; q && n < ncq; q = q->next, ++n) {
        int s;
        double cost = cost_of(q, t, &s);
        if (cost < best) {
            best = cost;
            pick = q;
        }
    }
    return pick;
}

// Serves `c` once the head is free and it is the command the disk picks.
static void serve(uint64_t at, uint64_t bytes) {
    struct command c = {at, bytes, 0, NULL};
    pthread_mutex_lock(&head_lock);
    struct command** tail = &queue_head;
    while (*tail) {
        tail = &(*tail)->next;
    }
    *tail = &c;
    // Whoever finds the head free picks the next command, once, for everyone
    // waiting: the pick depends on the moment it is made.
    for (;;) {
        if (!head_busy && !chosen) {
            chosen = pick_next();
            pthread_cond_broadcast(&head_wake);
        }
        if (chosen == &c) {
            break;
        }
        pthread_cond_wait(&head_wake, &head_lock);
    }
    chosen = NULL;
    for (struct command** q = &queue_head; *q; q = &(*q)->next) {
        if (*q == &c) {
            *q = c.next;
            break;
        }
    }
    double t = now_s();
    int seeking;
    double cost = cost_of(&c, t, &seeking);
    head_busy = 1;
    pthread_mutex_unlock(&head_lock);
    sleep_until(t + cost);
    pthread_mutex_lock(&head_lock);
    if (seeking) {
        segment_start = at;
        head_at = at + bytes;
        ++seeks;
    } else {
        uint64_t end = ahead_end(t);
        head_at = at + bytes > end ? at + bytes : end;
        if (head_at > segment_start + SEGMENT) {
            segment_start = head_at - SEGMENT;
        }
    }
    head_done = t + cost;
    busy_s += cost;
    ++served_commands;
    bytes_served += bytes;
    head_busy = 0;
    pthread_cond_broadcast(&head_wake);
    pthread_mutex_unlock(&head_lock);
}

// ---- the file system -------------------------------------------------------
static void backing_path(char* out, const char* path) {
    snprintf(out, 4096, "%s%s", backing, path);
}

static int md_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    char p[4096];
    backing_path(p, path);
    return lstat(p, st) == 0 ? 0 : -errno;
}

static int md_readlink(const char* path, char* buf, size_t size) {
    char p[4096];
    backing_path(p, path);
    ssize_t n = readlink(p, buf, size - 1);
    if (n < 0) {
        return -errno;
    }
    buf[n] = 0;
    return 0;
}

static int md_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t off,
                      struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
    (void)off;
    (void)fi;
    (void)flags;
    char p[4096];
    backing_path(p, path);
    DIR* d = opendir(p);
    if (!d) {
        return -errno;
    }
    struct dirent* e;
    while ((e = readdir(d))) {
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_ino = e->d_ino;
        st.st_mode = (mode_t)(DTTOIF(e->d_type));
        if (fill(buf, e->d_name, &st, 0, 0)) {
            break;
        }
    }
    closedir(d);
    return 0;
}

struct open_file {
    int fd;
    uint64_t at;
};

static int md_open(const char* path, struct fuse_file_info* fi) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY) {
        return -EROFS;
    }
    char p[4096];
    backing_path(p, path);
    int fd = open(p, O_RDONLY);
    if (fd < 0) {
        return -errno;
    }
    struct stat st;
    fstat(fd, &st);
    struct open_file* f = malloc(sizeof *f);
    f->fd = fd;
    f->at = place_of(st.st_ino);
    fi->fh = (uint64_t)(uintptr_t)f;
    return 0;
}

static int md_read(const char* path, char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
    (void)path;
    struct open_file* f = (struct open_file*)(uintptr_t)fi->fh;
    ssize_t n = pread(f->fd, buf, size, off);
    if (n < 0) {
        return -errno;
    }
    if (n > 0) {
        serve(f->at + (uint64_t)off, (uint64_t)n);
    }
    return (int)n;
}

static int md_release(const char* path, struct fuse_file_info* fi) {
    (void)path;
    struct open_file* f = (struct open_file*)(uintptr_t)fi->fh;
    close(f->fd);
    free(f);
    return 0;
}

static void* md_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    (void)conn;
    cfg->use_ino = 1;
    cfg->entry_timeout = 3600;
    cfg->attr_timeout = 3600;
    cfg->negative_timeout = 3600;
    cfg->kernel_cache = 0;
    return NULL;
}

static void md_destroy(void* data) {
    (void)data;
    if (stats_path) {
        FILE* out = fopen(stats_path, "w");
        if (out) {
            fprintf(out,
                    "{\"commands\": %llu, \"seeks\": %llu, \"bytes\": %llu, \"busy_s\": %.3f}\n",
                    (unsigned long long)served_commands, (unsigned long long)seeks,
                    (unsigned long long)bytes_served, busy_s);
            fclose(out);
        }
    }
}

static const struct fuse_operations ops = {
    .getattr = md_getattr,
    .readlink = md_readlink,
    .open = md_open,
    .read = md_read,
    .release = md_release,
    .readdir = md_readdir,
    .init = md_init,
    .destroy = md_destroy,
};

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: model-disk BACKING MOUNTPOINT [--ncq N] [--stats FILE] [FUSE options]\n");
        return 2;
    }
    if (!realpath(argv[1], backing)) {
        perror(argv[1]);
        return 2;
    }
    char* fuse_argv[64];
    int fuse_argc = 0;
    fuse_argv[fuse_argc++] = argv[0];
    fuse_argv[fuse_argc++] = argv[2];
    for (int i = 3; i < argc && fuse_argc < 60; ++i) {
        if (strcmp(argv[i], "--ncq") == 0 && i + 1 < argc) {
            ncq = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--stats") == 0 && i + 1 < argc) {
            stats_path = argv[++i];
        } else {
            fuse_argv[fuse_argc++] = argv[i];
        }
    }
    fuse_argv[fuse_argc++] = "-o";
    fuse_argv[fuse_argc++] = "ro,default_permissions,fsname=model-disk";
    fuse_argv[fuse_argc] = NULL;
    lay_out();
    return fuse_main(fuse_argc, fuse_argv, &ops, NULL);
}
