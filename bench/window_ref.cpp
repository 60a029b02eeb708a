// The reference of bench/window_idle.sh's memory figure: SDL alone, set up
// the way the navigator sets it up (video only, no GL stack for the
// surface), with one window of the screen's size whose surface is filled and
// shown once, then idle until it is told to stop. What it takes is what any
// SDL window on that screen takes: SDL and its libraries, the X connection,
// the window's surface.
#include <SDL.h>

#include <cstring>

int main(int, char **) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return 1;
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(0, &m) != 0)
        return 1;
    SDL_Window *win = SDL_CreateWindow("window_ref", 0, 0, m.w, m.h, SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS);
    if (!win)
        return 1;
    SDL_Surface *s = SDL_GetWindowSurface(win);
    if (!s)
        return 1;
    std::memset(s->pixels, 0x80, static_cast<size_t>(s->pitch) * static_cast<size_t>(s->h));
    SDL_UpdateWindowSurface(win);
    for (;;) {
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, 1000) && e.type == SDL_QUIT)
            break;
    }
    SDL_DestroyWindow(win);
    SDL_Quit();
    return 0;
}
