// Test helper of the site plug-ins: fixture files read from the source tree.
#ifndef QAVO_PLUGINS_SOURCEFILE_H
#define QAVO_PLUGINS_SOURCEFILE_H

#include <string>

// The bytes of a file under the source tree (QAVO_SOURCE, else the working folder); empty
// when it cannot be read.
std::string ReadSourceFile(const std::string &relative);

#endif
