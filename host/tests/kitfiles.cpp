#include "kitfiles.h"

std::string ServeFile(const char *folder, const char *name, size_t size)
{
    std::string data = qtest::pattern(size, (unsigned)size);
    qtest::serve(std::string(folder) + "/" + name, data);
    return data;
}
