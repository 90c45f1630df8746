// Authenticode signing of the Windows programs (scripts/lib/sign-windows-file, and the installer
// script that signs its uninstaller and itself) with a code-signing certificate the test makes
// with openssl, checked with `osslsigncode verify` against the test's own certificate authority.
#include "tests/support/shell_command.h"
#include "tests/support/test_support.h"
#include "tests/windows/wine_prefix.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string windowsBuild = KELVARIN_WINDOWS_BUILD_DIR;
const std::string scripts = std::string(KELVARIN_SOURCE_DIR) + "/scripts/lib/";
const std::string passphrase = "correct horse 'battery'";

// A certificate authority and a code-signing certificate it issued, whose key is encrypted
// with the passphrase above.
class TestCertificate {
public:
    explicit TestCertificate(const TempDir& files) : m_dir(files / "certificate") {
        fs::create_directories(m_dir);
        const std::string d = shellQuoted(m_dir);
        m_made = runCommand(
            "set -e; cd " + d + "\n"
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Kelvarin Test CA' "
            "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign\n"
            "openssl req -newkey rsa:2048 -keyout signer.key -passout env:PASSPHRASE -out signer.csr "
            "-subj '/CN=Kelvarin Test Publisher'\n"
            "printf 'basicConstraints=CA:FALSE\\nkeyUsage=critical,digitalSignature\\nextendedKeyUsage=codeSigning\\n' >ext\n"
            "openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext -out signer.pem\n"
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other-ca.pem -days 2 "
            "-subj '/CN=Someone Else CA' -addext basicConstraints=critical,CA:TRUE");
    }
    bool made() const { return m_made.status == 0; }
    const std::string& log() const { return m_made.output; }
    std::string authority() const { return m_dir + "/ca.pem"; }
    std::string otherAuthority() const { return m_dir + "/other-ca.pem"; }

    // The environment the signing scripts read, as scripts/build-windows hands it on.
    std::string signingEnvironment(const std::string& keyPassphrase) const {
        return "export KELVARIN_SIGN_CERT=" + shellQuoted(m_dir + "/signer.pem") +
               " KELVARIN_SIGN_KEY=" + shellQuoted(m_dir + "/signer.key") +
               " KELVARIN_SIGN_KEY_PASSPHRASE=" + shellQuoted(keyPassphrase) + "; unset KELVARIN_SIGN_TIMESTAMP_URL; ";
    }

private:
    std::string m_dir;
    ScopedEnv m_passphrase{"PASSPHRASE", passphrase.c_str()};
    CommandResult m_made;
};

CommandResult verify(const std::string& file, const std::string& authority) {
    return runCommand("osslsigncode verify -CAfile " + shellQuoted(authority) + " -in " + shellQuoted(file));
}

bool verifies(const std::string& file, const std::string& authority) {
    CommandResult result = verify(file, authority);
    return result.status == 0 && result.output.find("Signature verification: ok") != std::string::npos;
}

// One byte in the middle of the file (the program's code, far from the signature at its end)
// changed.
void tamper(const std::string& file) {
    std::string bytes = readFile(file);
    bytes[bytes.size() / 3] ^= 0x01;
    writeFile(file, bytes);
}

class WindowsSigning : public ::testing::Test {
protected:
    TempDir files;
    TestCertificate certificate{files};
    const std::string launcher = windowsBuild + "/package/kelvarin-launcher/kelvarin-launcher.exe";

    void SetUp() override { ASSERT_TRUE(certificate.made()) << certificate.log(); }

    CommandResult makeInstaller(const std::string& environment, const std::string& exe, const std::string& out) {
        return runCommand(environment + shellQuoted(scripts + "make-windows-installer") + " " + shellQuoted(exe) +
                          " " + shellQuoted(windowsBuild + "/package/kelvarin-launcher/licenses") + " 1.0.0 " +
                          shellQuoted(out));
    }
};

}  // namespace

TEST_F(WindowsSigning, SignedLauncherVerifiesAgainstItsAuthorityOnlyAndATamperedByteFails) {
    const std::string exe = files / "kelvarin-launcher.exe";
    fs::copy_file(launcher, exe);
    ASSERT_FALSE(verifies(exe, certificate.authority())) << "the build's .exe is signed already";

    CommandResult signedExe = runCommand(certificate.signingEnvironment(passphrase) +
                                         shellQuoted(scripts + "sign-windows-file") + " " + shellQuoted(exe));
    ASSERT_EQ(signedExe.status, 0) << signedExe.output;
    EXPECT_TRUE(verifies(exe, certificate.authority())) << verify(exe, certificate.authority()).output;
    EXPECT_NE(verify(exe, certificate.authority()).output.find("Subject: /CN=Kelvarin Test Publisher"), std::string::npos);
    EXPECT_FALSE(verifies(exe, certificate.otherAuthority()));

    tamper(exe);
    EXPECT_FALSE(verifies(exe, certificate.authority())) << verify(exe, certificate.authority()).output;
}

// The key's passphrase comes from the environment; a wrong or missing one signs nothing and
// leaves the file as it was.
TEST_F(WindowsSigning, WrongOrMissingPassphraseFailsAndLeavesTheFileUnchanged) {
    for (const std::string& given : {std::string("not the passphrase"), std::string()}) {
        SCOPED_TRACE("passphrase \"" + given + "\"");
        const std::string exe = files / "kelvarin-launcher.exe";
        fs::copy_file(launcher, exe, fs::copy_options::overwrite_existing);
        CommandResult result = runCommand(certificate.signingEnvironment(given) +
                                          shellQuoted(scripts + "sign-windows-file") + " " + shellQuoted(exe));
        EXPECT_NE(result.status, 0) << result.output;
        EXPECT_NE(result.output.find("signing " + exe + " failed"), std::string::npos) << result.output;
        EXPECT_TRUE(readFile(exe) == readFile(launcher));
        EXPECT_FALSE(fs::exists(exe + ".signing"));
    }
}

// The installer and the uninstaller inside it are both signed: the uninstaller is checked where
// a silent install under wine puts it.
TEST_F(WindowsSigning, InstallerAndTheUninstallerItWritesAreSigned) {
    const std::string installer = files / "kelvarin-launcher-setup.exe";
    CommandResult made = makeInstaller(certificate.signingEnvironment(passphrase), launcher, installer);
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_EQ(made.output.find("unsigned"), std::string::npos) << made.output;
    EXPECT_TRUE(verifies(installer, certificate.authority())) << verify(installer, certificate.authority()).output;

    windowstest::WinePrefix prefix(files / "prefix", windowsBuild);
    CommandResult installed = prefix.runProgram(shellQuoted(installer) + " /S");
    ASSERT_EQ(installed.status, 0) << installed.output;
    const std::string uninstaller = prefix.userFolder() + "/AppData/Local/Programs/Kelvarin Launcher/uninstall.exe";
    ASSERT_TRUE(fs::is_regular_file(uninstaller));
    EXPECT_TRUE(verifies(uninstaller, certificate.authority())) << verify(uninstaller, certificate.authority()).output;

    tamper(installer);
    EXPECT_FALSE(verifies(installer, certificate.authority()));
}

// Without a certificate and key nothing is signed, and the build says so in one line.
TEST_F(WindowsSigning, WithoutCertificateAndKeyTheInstallerIsUnsignedAndSaysSo) {
    const std::string installer = files / "kelvarin-launcher-setup.exe";
    CommandResult made = makeInstaller("unset KELVARIN_SIGN_CERT KELVARIN_SIGN_KEY; ", launcher, installer);
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_EQ(made.output,
              "make-windows-installer: no KELVARIN_SIGN_CERT and KELVARIN_SIGN_KEY: the launcher, its installer and "
              "uninstaller are unsigned\n");
    ASSERT_TRUE(fs::is_regular_file(installer));
    CommandResult checked = verify(installer, certificate.authority());
    EXPECT_NE(checked.status, 0);
    EXPECT_NE(checked.output.find("No signature found"), std::string::npos) << checked.output;
}
