/*
 * Hashes known texts in pieces of several sizes and compares the hex digests with the published
 * ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "server/Sha256.h"

namespace pelora::server {
namespace {

std::string hexOf(const std::string& text, size_t piece) {
    Sha256 digest;
    EXPECT_TRUE(digest.ready());
    // Empty text never reaches add, so hex() must also work on no input.
    for (size_t at = 0; at < text.size(); at += piece)
        digest.add(text.data() + at, std::min(piece, text.size() - at));
    return digest.hex();
}

TEST(Sha256, MatchesTheStandardVectorsHoweverTheBytesArriveInPieces) {
    // These 56 bytes plus one padding byte and the 8-byte length make 65, which spills into a
    // second 64-byte block.
    const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{1000}}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(hexOf("", piece),
                  "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        EXPECT_EQ(hexOf("abc", piece),
                  "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        EXPECT_EQ(hexOf(twoBlocks, piece),
                  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    }
}

}  // namespace
}  // namespace pelora::server
