/* Counts the frames a program presents at its window: an LD_PRELOAD shim
 * around SDL_UpdateWindowSurface. Every two seconds it appends the frames
 * of that window, as frames a second, to the file FE_PRESENT_COUNT_FILE
 * names (one number a line). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef struct SDL_Window SDL_Window;

static double now_seconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

int SDL_UpdateWindowSurface(SDL_Window* window) {
    static int (*next)(SDL_Window*);
    static double window_start;
    static unsigned frames;
    static double inside;
    if (!next) next = (int (*)(SDL_Window*))dlsym(RTLD_NEXT, "SDL_UpdateWindowSurface");
    const double before = now_seconds();
    const int result = next ? next(window) : -1;
    const double now = now_seconds();
    inside += now - before;
    if (window_start == 0) window_start = now;
    ++frames;
    if (now - window_start >= 2.0) {
        const char* path = getenv("FE_PRESENT_COUNT_FILE");
        FILE* f = path ? fopen(path, "a") : NULL;
        if (f) {
            fprintf(f, "%.1f\n", frames / (now - window_start));
            if (getenv("FE_PRESENT_COUNT_TIME")) fprintf(stderr, "present: %.2f ms a frame in SDL_UpdateWindowSurface\n", 1000.0 * inside / frames);
            fclose(f);
        }
        window_start = now;
        frames = 0;
        inside = 0;
    }
    return result;
}
