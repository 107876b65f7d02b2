// A text placed right before an inaccessible memory page, so that a read past its
// terminator faults at once instead of going unnoticed.
#ifndef PLUGINS_TESTS_GUARDED_H
#define PLUGINS_TESTS_GUARDED_H

#include <stddef.h>
#include <string>

class GuardedText {
public:
    // n bytes of text followed by the terminator, which is the last byte before the guard.
    GuardedText(const char *text, size_t n);
    explicit GuardedText(const std::string &text) : GuardedText(text.data(), text.size()) {}
    ~GuardedText();
    GuardedText(const GuardedText &) = delete;
    GuardedText &operator=(const GuardedText &) = delete;
    char *get() const { return text_; }

private:
    char *base_;
    size_t size_;
    char *text_;
};

// The bytes of a file under the source tree (QAVO_SOURCE, else the working folder).
std::string ReadSourceFile(const char *relative);

#endif
