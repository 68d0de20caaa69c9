#include "commonlib/crypto/SecretWipe.h"

#include <openssl/crypto.h>

namespace {

template <class Text>
void Wipe(Text& text) {
    // What lies between the size and the capacity may hold an earlier, longer value.
    text.resize(text.capacity());
    OPENSSL_cleanse(text.data(), text.size() * sizeof(typename Text::value_type));
    text.clear();
}

}  // namespace

void WipeSecret(std::string& text) {
    Wipe(text);
}

void WipeSecret(std::u16string& text) {
    Wipe(text);
}
