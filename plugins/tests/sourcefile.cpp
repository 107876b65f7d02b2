/*
 * Joins QAVO_SOURCE and the relative path and returns that file's bytes.
 */
#include "sourcefile.h"

#include "testfiles.h"

std::string ReadSourceFile(const std::string &relative)
{
    std::string data;
    qtest::readFile(qtest::widen(qtest::winPath(qtest::env("QAVO_SOURCE") + "/" + relative)), data);
    return data;
}
