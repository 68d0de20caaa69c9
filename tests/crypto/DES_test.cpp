#include "commonlib/crypto/DES.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string ToHex(const uint8_t* bytes, size_t length) {
    std::string out(length * 2 + 1, '\0');
    HexEncode(length, out.data(), bytes);
    out.pop_back();
    return out;
}

DesKeySchedule ScheduleOf(const std::vector<uint8_t>& key) {
    DesKeySchedule schedule;
    DesSetKey(schedule, key.data());
    return schedule;
}

// Known answers, ECB, one or more whole blocks. DesEncrypt always pads, so only the blocks
// of the input are compared. Sources:
// - FIPS 81 appendix B, table B1: key 0123456789ABCDEF, "Now is the time for all ";
// - the worked example of Stinson, "Cryptography: Theory and Practice" (and J. O. Grabbe,
//   "The DES Algorithm Illustrated"): key 133457799BBCDFF1;
// - NBS Special Publication 500-20 (Validating the correctness of hardware implementations
//   of the NBS DES): variable-plaintext and variable-key tests, and the S-box test
//   key 0E329232EA6D0D73 / 8787878787878787 -> 0;
// - the all-zero key and block.
// Each was checked against OpenSSL's des-ecb when the table was written.
TEST(DesEncrypt, KnownAnswerVectors) {
    struct Case {
        std::string key;
        std::string plain;
        std::string cipher;
    };
    const Case cases[] = {
        {"0123456789ABCDEF", "4E6F77206973207468652074696D6520666F7220616C6C20",
         "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"},
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
        {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
        {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
        {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
        {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
        {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(::testing::Message() << "case " << i << " key " << cases[i].key);
        DesKeySchedule schedule = ScheduleOf(FromHex(cases[i].key));
        std::vector<uint8_t> plain = FromHex(cases[i].plain);
        std::vector<uint8_t> out(DesOutputSize(plain.size()));
        DesEncrypt(schedule, plain.data(), plain.size(), out.data());
        EXPECT_EQ(ToHex(out.data(), plain.size()), cases[i].cipher);
    }
}

TEST(DesEncrypt, ParityBitsOfTheKeyAreIgnored) {
    std::vector<uint8_t> plain = FromHex("0123456789ABCDEF");
    std::vector<uint8_t> a(16);
    std::vector<uint8_t> b(16);
    DesEncrypt(ScheduleOf(FromHex("133457799BBCDFF1")), plain.data(), 8, a.data());
    DesEncrypt(ScheduleOf(FromHex("123456789ABCDEF0")), plain.data(), 8, b.data());
    EXPECT_EQ(a, b);
}

// Padding (PKCS #7, 1 to 8 bytes): key "12345678"; expected values from
// `openssl enc -des-ecb` with its default padding.
TEST(DesEncrypt, PaddingCases) {
    const uint8_t key[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    DesKeySchedule schedule;
    DesSetKey(schedule, key);
    struct Case {
        std::string plain;
        size_t outputSize;
        std::string cipher;
    };
    const Case cases[] = {
        {"", 8, "FEB959B7D4642FCB"},  // a whole block of eight 0x08 bytes
        {"abcdefg", 8, "486CB8B81CACCDB7"},
        {"abcdefgh", 16, "94D4436BC3B5B693FEB959B7D4642FCB"},  // 8 bytes give 16
        {"abcdefghi", 16, "94D4436BC3B5B693D00D6652885D509E"},
        {"\xE4\xB8\xAD\xE6\x96\x87"
         "abc",
         16, "826B5168F084B373769F5147EF6B9783"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(::testing::Message() << "case " << i);
        EXPECT_EQ(DesOutputSize(cases[i].plain.size()), cases[i].outputSize);
        std::string out = DesEncrypt(schedule, cases[i].plain);
        EXPECT_EQ(out.size(), cases[i].outputSize);
        EXPECT_EQ(HexEncode(out), cases[i].cipher);
    }
    // The padding bytes are the pad length: 7 bytes + 0x01 is what 7 bytes encipher to.
    std::string seven = "abcdefg";
    std::string withPad = seven + '\x01';
    EXPECT_EQ(DesEncrypt(schedule, seven), DesEncrypt(schedule, withPad).substr(0, 8));
    std::string one = "a";
    std::string onePadded = one + std::string(7, '\x07');
    EXPECT_EQ(DesEncrypt(schedule, one), DesEncrypt(schedule, onePadded).substr(0, 8));
}

TEST(HexEncode, UpperCaseTwoCharactersPerByteAndATerminator) {
    const uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF, 0x3c};
    char out[2 * sizeof(bytes) + 1];
    std::memset(out, 'x', sizeof(out));
    HexEncode(sizeof(bytes), out, bytes);
    EXPECT_EQ(std::string(out), "000FA5FF3C");
    char empty[1] = {'x'};
    HexEncode(0, empty, bytes);
    EXPECT_EQ(empty[0], '\0');
    EXPECT_EQ(HexEncode(std::string("\xab\xcd")), "ABCD");
}

}  // namespace
