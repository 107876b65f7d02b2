// Target names of the images: numbered files in the album's folder, or one named file.
#include <string.h>
#include <windows.h>

#include "PlugCommon.h"
#include "picvo.h"

// Builds the path in place: folder, name, then a tail holding number and extension. When -1 is
// returned, out may already hold a partial path.
int PicvoImagePath(const wchar_t *folder, const wchar_t *name, const char *url, uint32_t index,
                   uint32_t count, uint8_t single, wchar_t *out, int cap)
{
    if (cap > MAX_PATH)
        cap = MAX_PATH;
    int len = (int)wcslen(folder);
    // The extra one is for the terminator, here and in the last check.
    if (len + 1 > cap)
        return -1;
    wmemcpy(out, folder, len + 1);
    len = pcAppendComponentW(out, len, cap, name ? name : L"", -1, PICVO_NAMEMAX, PCC_NONEMPTY);
    if (len < 0)
        return -1;
    wchar_t tail[32] = L"";
    if (!single) {
        int digits = 1;
        // A count of 12 gives two digits, so index 7 becomes "\07"; a count of 100 gives three.
        for (uint32_t c = count; c >= 10; c /= 10)
            digits++;
        _snwprintf(tail, 32, L"\\%0*u", digits, index);
    }
    // The extension: the URL's last segment from its last '.', 1 to 8 letters or digits.
    int n;
    // Only the last segment is searched, so dots in the host name cannot pass for an extension.
    const char *seg = pcUrlTail(url ? url : "", &n);
    const char *dot = NULL;
    for (int i = 0; i < n; i++)
        if (seg[i] == '.')
            dot = seg + i;
    if (dot) {
        char ext[16];
        int k = 0;
        for (const char *p = dot + 1; p < seg + n && k < 15; p++)
            ext[k++] = *p;
        ext[k] = 0;
        if (pcCleanExtA(ext, 8) > 0) {
            size_t t = wcslen(tail);
            // The longest tail fits: "\", 10 digits, ".", 8 characters and the terminator make 21
            // of 32.
            tail[t++] = L'.';
            for (char *p = ext; *p; p++)
                tail[t++] = (wchar_t)*p;
            tail[t] = 0;
        }
    }
    int t = (int)wcslen(tail);
    if (len + t + 1 > cap)
        return -1;
    wmemcpy(out + len, tail, t + 1);
    return len + t;
}
