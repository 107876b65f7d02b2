/* Baseline for the engine benchmark: one libcurl easy transfer into a file with the same
 * receive buffer and positioned writes as the engine, so the table can tell the cost of the
 * platform (Wine's sockets and files) from the engine's own. Usage: curlbase URL PATH */
#include <curl/curl.h>
#include <windows.h>
#include <stdio.h>

static HANDLE file;
static unsigned long long offset;

static size_t onData(char *p, size_t size, size_t n, void *user)
{
    size_t len = size * n;
    OVERLAPPED ov = {0};
    ov.Offset = (DWORD)offset;
    ov.OffsetHigh = (DWORD)(offset >> 32);
    DWORD wrote = 0;
    if (!WriteFile(file, p, (DWORD)len, &wrote, &ov) || wrote != len) return 0;
    offset += len;
    return len;
}

int main(int argc, char **argv)
{
    if (argc != 3) { fprintf(stderr, "usage: curlbase URL PATH\n"); return 2; }
    file = CreateFileA(argv[2], GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return 1;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL *h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, argv[1]);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    curl_global_cleanup();
    CloseHandle(file);
    return rc == CURLE_OK ? 0 : 1;
}
