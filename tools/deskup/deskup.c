/* Test bed start-up: creates and destroys one window, so Wine's desktop process is running
 * (with redirected streams) before the first test opens a window. */
#include <windows.h>

int main(void)
{
    HWND w = CreateWindowW(L"STATIC", L"deskup", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    if (w) DestroyWindow(w);
    return w ? 0 : 1;
}
