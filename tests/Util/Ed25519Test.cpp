// The signature helper every signed file and catalogue goes through.
#include <gtest/gtest.h>

#include "Util/Ed25519.h"

namespace {

TEST(Ed25519Test, Base64IgnoresWhiteSpaceAndRefusesWhatIsNotBase64) {
    EXPECT_EQ(kvasig::Base64Encode("ABCD"), "QUJDRA==");
    for (const char* text : {"QUJDRA==", "QUJDRA==\n", " QUJD\r\nRA== ", "\tQU JD RA =="})
        EXPECT_EQ(kvasig::Base64Decode(text), std::optional<std::string>("ABCD")) << text;
    EXPECT_EQ(kvasig::Base64Decode("QUI="), std::optional<std::string>("AB"));
    for (const char* bad : {"", "   ", "QUJ", "QU*D"})
        EXPECT_FALSE(kvasig::Base64Decode(bad)) << bad;
    const std::string binary("\0\xff\x10 x", 5);
    EXPECT_EQ(kvasig::Base64Decode(kvasig::Base64Encode(binary)), std::optional<std::string>(binary));
}

TEST(Ed25519Test, HexIsTwoLowerCaseDigitsPerByteHighNibbleFirst) {
    const unsigned char bytes[] = {0x00, 0x09, 0x0a, 0x7f, 0x80, 0xf1};
    EXPECT_EQ(kvasig::HexEncode(bytes, sizeof(bytes)), "00090a7f80f1");
    EXPECT_EQ(kvasig::HexEncode(bytes, 0), "");
}

TEST(Ed25519Test, OnlyTheExactMessageAndTheMatchingKeyVerify) {
    std::string pem, pub, otherPem, otherPub;
    ASSERT_TRUE(kvasig::Ed25519Generate(&pem, &pub));
    ASSERT_TRUE(kvasig::Ed25519Generate(&otherPem, &otherPub));
    EXPECT_EQ(pub.size(), 32u);
    EXPECT_EQ(kvasig::Ed25519PublicKey(pem), pub);

    const std::string sig = kvasig::Ed25519Sign("catalogue", pem);
    ASSERT_EQ(sig.size(), 64u);
    EXPECT_TRUE(kvasig::Ed25519Verify("catalogue", sig, pub));
    EXPECT_FALSE(kvasig::Ed25519Verify("catalogue ", sig, pub));
    EXPECT_FALSE(kvasig::Ed25519Verify("catalogue", sig, otherPub));
    EXPECT_FALSE(kvasig::Ed25519Verify("catalogue", sig.substr(1), pub));
    EXPECT_FALSE(kvasig::Ed25519Verify("catalogue", sig, pub.substr(1)));

    const std::string broken = "-----BEGIN PRIVATE KEY-----\nbroken\n-----END PRIVATE KEY-----\n";
    EXPECT_TRUE(kvasig::Ed25519Sign("catalogue", broken).empty());
    EXPECT_TRUE(kvasig::Ed25519PublicKey(broken).empty());
}

}  // namespace
