/* Ends with an unhandled access violation, as a crashing test program does. */
#include <windows.h>

int main(void)
{
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, NULL);
    return 0;
}
