#include "sourcefile.h"

#include <stdio.h>
#include <stdlib.h>

std::string ReadSourceFile(const std::string &relative)
{
    const char *top = getenv("QAVO_SOURCE");
    // The source tree is a Unix path; Wine maps the Unix root to drive Z:.
    std::string path = top ? std::string(top[0] == '/' ? "Z:" : "") + top + "/" + relative : relative;
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}
