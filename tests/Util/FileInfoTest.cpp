#include <fstream>

#include "KVADownload/Catalogue.h"
#include "ServeKit/CatalogueMaker.h"
#include "TestMachine.h"
#include "Util/CommonCfgMgr.h"
#include "Util/FileInfo.h"
#include "kva/platform/Paths.h"

namespace {

class FileInfoTest : public kvatest::CTestMachine {
protected:
    void SetUp() override {
        CTestMachine::SetUp();
        ASSERT_TRUE(GenerateMakerKey(&m_pem, &m_pub));
        ConfigureKey(m_pub);
        m_file = plat::ToHostPath(std::string("C:\\Tools\\signed.exe"));
        Write(m_file, std::string("MZ\0\1binary", 10));
    }
    static void Write(const std::filesystem::path& path, const std::string& bytes) { kvatest::WriteChangedFile(path, bytes); }
    static void ConfigureKey(const std::string& pub) {
        Write(CCommonCfgMgr::FilePath(), "<commoncfg><UpdateService publicKey=\"" + pub + "\"/></commoncfg>");
    }
    std::filesystem::path Sig() const { return std::filesystem::path(m_file.string() + ".sig"); }

    std::string m_pem, m_pub;
    std::filesystem::path m_file;
    const std::wstring m_win = L"C:\\Tools\\signed.exe";
};

TEST_F(FileInfoTest, SignedFileVerifiesByWindowsOrHostPath) {
    EXPECT_FALSE(FileInfo::VerifyDigitalSignature(m_win, false)) << "unsigned";
    ASSERT_TRUE(FileInfo::SignFile(m_win, m_pem));
    EXPECT_TRUE(FileInfo::VerifyDigitalSignature(m_win, false));
    EXPECT_TRUE(FileInfo::VerifyDigitalSignature(m_file.wstring(), true));
}

TEST_F(FileInfoTest, AnyChangeToFileSignatureOrKeyFailsTheCheck) {
    ASSERT_TRUE(FileInfo::SignFile(m_win, m_pem));
    std::string sig;
    std::getline(std::ifstream(Sig()), sig);

    Write(m_file, std::string("MZ\0\1binarY", 10));
    EXPECT_FALSE(FileInfo::VerifyDigitalSignature(m_win, false)) << "body changed";
    Write(m_file, std::string("MZ\0\1binary", 10));
    EXPECT_TRUE(FileInfo::VerifyDigitalSignature(m_win, false));

    std::string flipped = sig;
    flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
    Write(Sig(), flipped);
    EXPECT_FALSE(FileInfo::VerifyDigitalSignature(m_win, false)) << "signature changed";
    Write(Sig(), "not base64 at all!");
    EXPECT_FALSE(FileInfo::VerifyDigitalSignature(m_win, false));
    Write(Sig(), std::string(FileInfo::kMaxSignatureBytes + 1, 'A'));
    EXPECT_FALSE(FileInfo::VerifyDigitalSignature(m_win, false)) << "oversized signature file";
    Write(Sig(), "  " + sig + "\r\n\n");
    EXPECT_TRUE(FileInfo::VerifyDigitalSignature(m_win, false)) << "blanks around the text are fine";

    std::string otherPem, otherPub;
    ASSERT_TRUE(GenerateMakerKey(&otherPem, &otherPub));
    ConfigureKey(otherPub);
    EXPECT_FALSE(FileInfo::VerifyDigitalSignature(m_win, false)) << "another maker's key";
    ConfigureKey("");
    EXPECT_FALSE(FileInfo::VerifyDigitalSignature(m_win, false)) << "no key configured";
}

TEST_F(FileInfoTest, MissingFilesAndBadKeysAreRefusedWithoutThrowing) {
    EXPECT_FALSE(FileInfo::VerifyDigitalSignature(L"C:\\Tools\\absent.exe", false));
    EXPECT_FALSE(FileInfo::VerifyDigitalSignature(L"C:\\Tools", false)) << "a folder";
    EXPECT_FALSE(FileInfo::SignFile(m_win, "-----BEGIN PRIVATE KEY-----\nbroken\n-----END PRIVATE KEY-----\n"));
    EXPECT_FALSE(FileInfo::SignFile(L"C:\\Tools\\absent.exe", m_pem));
    EXPECT_FALSE(std::filesystem::exists(Sig()));
}

}  // namespace
