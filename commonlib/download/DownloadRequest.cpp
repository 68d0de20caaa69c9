/*
 * Splits a ";"-separated address text into a list, which stays empty for empty text.
 */
#include "commonlib/download/DownloadRequest.h"

#include "platform/TextSplit.h"

std::vector<std::u16string> SplitSpareAddresses(std::u16string_view list) {
    std::vector<std::u16string> addresses;
    if (!list.empty()) {
        SplitWide(list, addresses, u";", false);
    }
    return addresses;
}
