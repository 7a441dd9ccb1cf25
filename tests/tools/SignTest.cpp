// tarn-pack's keys and signed packages: the key pair it makes, the hashes and
// the signature it writes, the key it stamps into the updater, and what it
// refuses to sign.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/KeySlot.h"
#include "core/Sha256.h"
#include "core/Signature.h"
#include "core/XmlLoad.h"
#include "tests/tools/PackScratch.h"
#include "tools/pack/PackCommand.h"
#include "tools/pack/Stamp.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using namespace packtest;

namespace {

std::string HashHex(const std::string& bytes) {
  Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return Sha256Hex(hash.Finish());
}

// Writes the low `count` bytes of `value`, lowest first: 0x14c in two bytes becomes 4c 01. The
// string is not grown, so `at + count` must lie within it.
void PutLittle(std::string& bytes, size_t at, uint32_t value, size_t count) {
  for (size_t i = 0; i < count; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The smallest 32-bit Windows program image that signing tools take: the
// headers and one data section holding `slots` key slots. With `certificate`
// the security directory names a certificate table, as after Authenticode
// signing.
std::string UpdaterImage(int slots = 1, bool certificate = false) {
  // Headers fill the first 0x200 bytes and the one section the other 0x200. Header fields not set
  // below stay zero.
  std::string image(0x400, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  // The DOS header's pointer at 0x3c gives the offset of the PE header.
  PutLittle(image, 0x3c, 0x40, 4);
  // The length is given because a string made from the bare literal would end at its first zero
  // byte.
  image.replace(0x40, 4, std::string("PE\0\0", 4));
  PutLittle(image, 0x44, 0x14c, 2);   // i386
  PutLittle(image, 0x46, 1, 2);       // one section
  // 0xe0 is 224: 96 bytes of fixed fields and 16 data directories of 8 bytes. The section header
  // is found by adding this size, so the three must agree.
  PutLittle(image, 0x54, 0xe0, 2);    // optional header size
  PutLittle(image, 0x56, 0x102, 2);   // executable, 32-bit
  // The PE header's 0x40, plus 4 bytes of signature and 20 of file header.
  const size_t optional = 0x58;
  PutLittle(image, optional, 0x10b, 2);  // PE32
  PutLittle(image, optional + 8, 0x200, 4);
  PutLittle(image, optional + 16, 0x1000, 4);  // entry point
  PutLittle(image, optional + 20, 0x1000, 4);
  PutLittle(image, optional + 24, 0x1000, 4);
  PutLittle(image, optional + 28, 0x400000, 4);  // image base
  PutLittle(image, optional + 32, 0x1000, 4);    // section alignment
  PutLittle(image, optional + 36, 0x200, 4);     // file alignment
  PutLittle(image, optional + 40, 4, 2);
  PutLittle(image, optional + 48, 4, 2);
  // One 0x1000 page for the headers and one for the section, as the section alignment asks.
  PutLittle(image, optional + 56, 0x2000, 4);  // image size
  PutLittle(image, optional + 60, 0x200, 4);   // headers size
  PutLittle(image, optional + 68, 2, 2);       // GUI
  PutLittle(image, optional + 72, 0x100000, 4);
  PutLittle(image, optional + 76, 0x1000, 4);
  PutLittle(image, optional + 80, 0x100000, 4);
  PutLittle(image, optional + 84, 0x1000, 4);
  PutLittle(image, optional + 92, 16, 4);  // data directories
  // The security directory is entry 4, hence 4 * 8 past the first at 96. Unlike the other
  // directories it holds a file offset, here 0x400, the image's very end. No table bytes are
  // added: the entry is all that differs from the unsigned image.
  if (certificate) {
    PutLittle(image, optional + 96 + 4 * 8, 0x400, 4);
    PutLittle(image, optional + 96 + 4 * 8 + 4, 0x100, 4);
  }
  const size_t section = optional + 0xe0;
  image.replace(section, 5, ".data");
  // The section's size in memory, its address, its size in the file and its file offset, then the
  // flags for initialized data that can be read and written.
  PutLittle(image, section + 8, 0x200, 4);
  PutLittle(image, section + 12, 0x1000, 4);
  PutLittle(image, section + 16, 0x200, 4);
  PutLittle(image, section + 20, 0x200, 4);
  PutLittle(image, section + 36, 0xc0000040, 4);
  // A varying pattern (00 07 0e and so on) rather than zeros, so that a byte changed or moved
  // outside the slot shows up in a comparison. It must come before the slots, which it would
  // overwrite.
  for (size_t i = 0x200; i < 0x400; ++i) image[i] = static_cast<char>(i * 7);
  for (int slot = 0; slot < slots; ++slot) {
    // Slots stand 0x80 apart, the first at 0x240 and the second at 0x2c0.
    const size_t at = 0x240 + 0x80 * static_cast<size_t>(slot);
    image.replace(at, kKeySlotMarkerSize, TARN_KEY_SLOT_MARKER, kKeySlotMarkerSize);
    image.replace(at + kKeySlotMarkerSize, kKeySlotKeySize, kKeySlotKeySize, '\0');
  }
  return image;
}

// The key in an updater's slot, or nothing when the slot cannot be found.
std::string SlotKey(const std::string& exe) {
  size_t offset = 0;
  std::string error;
  // Uses the finder from core instead of a search of its own, so a key it returns is one that
  // finder can reach.
  if (!FindKeySlot(reinterpret_cast<const unsigned char*>(exe.data()), exe.size(), offset, error))
    return "";
  return exe.substr(offset, kKeySlotKeySize);
}

// Each test gets a scratch folder with an updater, an old and a new release, and paths for the
// keys and the package, which do not exist yet. The members are public because the refusal cases
// change the files from lambdas outside the class.
class SignTest : public ::testing::Test {
 public:
  void SetUp() override {
    root_ = ScratchFolder("tarn-sign-test");
    Write(Updater(), UpdaterImage());
    Write(root_ / "tool" / "Loc.xml", "<Loc/>");
    // The two versions differ in their last character alone, and the tests expect a patch for
    // them. The map is in the new release only, so it is expected as a copy.
    const std::string pak(30000, 'p');
    Write(Old() / "Orlith.pak", pak + "version 1");
    Write(New() / "Orlith.pak", pak + "version 2");
    Write(New() / "data" / "north.map", "map north\r\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path Old() const { return root_ / "old"; }
  fs::path New() const { return root_ / "new"; }
  fs::path Out() const { return root_ / "out"; }
  fs::path Key() const { return root_ / "keys" / "publisher.key"; }
  fs::path Updater() const { return root_ / "tool" / "TarnUpdater.exe"; }

  // Returns the program's result and keeps its two streams in `out_` and `err_`, replacing those
  // of the run before; look at them before running again.
  int Run(const std::vector<std::string>& arguments) {
    const PackRun run = RunPack(arguments, root_ / "tool", root_);
    out_ = run.out;
    err_ = run.err;
    return run.result;
  }
  int NewKey() {
    // Makes the folder only; the key pair itself is left to the command under test.
    fs::create_directories(Key().parent_path());
    return Run({"--new-key", Key().string()});
  }
  int Sign(const fs::path& updater, std::vector<std::string> options = {}) {
    // The options go before the three folders, whose order is old, new, output.
    options.insert(options.end(), {"--sign", Key().string(), "--updater", updater.string(),
                                   Old().string(), New().string(), Out().string()});
    return Run(options);
  }

  // Everything in the test's folder but the captured output.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      names.insert(entry.path().lexically_relative(root_).generic_string());
    return names;
  }

  fs::path root_;
  std::string out_, err_;
};

TEST_F(SignTest, SignedPackageVerifiesAndItsUpdaterHoldsThePublicKey) {
  ASSERT_EQ(0, NewKey()) << err_;
  const std::string pub = Read(fs::path(Key().string() + ".pub"));
  // A label of 20 characters, the 32-byte key as 64 hex digits, and a line feed.
  ASSERT_EQ(pub.size(), 20u + 64u + 1u) << pub;
  EXPECT_EQ(pub.substr(0, 20), "tarn-ed25519-public ");
  PublisherKey key{};
  // A public key is as long as a SHA-256 hash, 32 bytes, so the reader of hex hashes serves for it
  // too.
  ASSERT_TRUE(ParseSha256Hex(pub.substr(20, 64).c_str(), key));
  EXPECT_NE(std::string::npos, out_.find("Public key: " + pub.substr(20, 64) + "\n")) << out_;
  EXPECT_NE(PublisherKey{}, key);
  const std::string secret = Read(Key());
  EXPECT_EQ(secret.substr(0, 20), "tarn-ed25519-secret ");
  EXPECT_EQ(std::string::npos, secret.find(pub.substr(20, 64))) << "the private key is not the public";
#ifndef _WIN32
  struct stat status;
  ASSERT_EQ(0, stat(Key().c_str(), &status));
  // Only the owner may read or write the private key; the mask drops the file type bits from the
  // mode.
  EXPECT_EQ(0600u, status.st_mode & 0777u);
#endif

  // With this option the patched file is shipped whole as well, which gives the script the
  // fullFile and fullSha256 checked below.
  ASSERT_EQ(0, Sign(Updater(), {"--full-files"})) << err_;
  EXPECT_NE(std::string::npos, out_.find("Signed with the public key " + pub.substr(20, 64)))
      << out_;
  const std::string script = Read(Out() / "UpdaterScript.xml");
  const std::string signature = Read(Out() / "UpdaterScript.sig");
  EXPECT_EQ(kSignatureSize, signature.size());
  // The signature is over the script's bytes alone. The shipped files come under it through their
  // hashes in the script, which the loop below compares with the files.
  EXPECT_TRUE(VerifyScriptSignature(key, script, signature));

  // Every shipped file named in the script carries its hash.
  TiXmlDocument document;
  ASSERT_TRUE(ParseXmlBytes(document, script.data(), script.size()));
  std::vector<std::string> hashed;
  for (const TiXmlElement* action = document.RootElement()->FirstChildElement("action");
       action != nullptr; action = action->NextSiblingElement("action")) {
    const std::string type = action->Attribute("type");
    const char* file = action->Attribute(type == "patch" ? "patchFile" : "source");
    ASSERT_NE(nullptr, file);
    std::string path = file;
    // The script writes its paths with backslashes, which would not separate folders when this
    // test runs on Linux.
    for (char& c : path)
      if (c == '\\') c = '/';
    ASSERT_NE(nullptr, action->Attribute("sha256")) << path;
    EXPECT_EQ(HashHex(Read(Out() / path)), action->Attribute("sha256")) << path;
    hashed.push_back(type + " " + path);
    if (type == "patch") {
      std::string whole = action->Attribute("fullFile");
      for (char& c : whole)
        if (c == '\\') c = '/';
      ASSERT_NE(nullptr, action->Attribute("fullSha256"));
      EXPECT_EQ(HashHex(Read(Out() / whole)), action->Attribute("fullSha256"));
      // The new version the updater must end with, by patch or whole file.
      ASSERT_NE(nullptr, action->Attribute("newSha256"));
      // The target needs no such change: the one patched file lies at the top of the release.
      EXPECT_EQ(HashHex(Read(New() / action->Attribute("target"))), action->Attribute("newSha256"));
      hashed.push_back("whole " + whole);
    }
  }
  // Also proves that the loop saw the actions: with none in the script, the checks inside it would
  // all have been passed over.
  EXPECT_EQ((std::vector<std::string>{"copy files/data/north.map", "patch patches/Orlith.pak.bsdiff",
                                      "whole files/Orlith.pak"}),
            hashed);

  // The slot holds the key; nothing else in the program changed.
  const std::string original = Read(Updater()), stamped = Read(Out() / "TarnUpdater.exe");
  ASSERT_EQ(original.size(), stamped.size());
  EXPECT_EQ(std::string(key.begin(), key.end()), SlotKey(stamped));
  // The first byte after the marker, where the key goes. The text before it, marker included, and
  // the text after the key are compared separately.
  const size_t slot = original.find(TARN_KEY_SLOT_MARKER) + kKeySlotMarkerSize;
  EXPECT_EQ(original.substr(0, slot), stamped.substr(0, slot));
  EXPECT_EQ(original.substr(slot + kKeySlotKeySize), stamped.substr(slot + kKeySlotKeySize));
}

// A package from several releases signs each version's patch, the new
// version every patch action must end with, and the shipped Loc.xml.
TEST_F(SignTest, EveryVersionTheNewFileAndLocXmlAreUnderTheSignature) {
  ASSERT_EQ(0, NewKey()) << err_;
  const std::string pak(30000, 'p');
  Write(root_ / "older" / "Orlith.pak", pak + "version 0");
  // Three release folders this time, oldest first, then the output: the last release is the new
  // one and the two before it are what players may have.
  ASSERT_EQ(0, Run({"--sign", Key().string(), "--updater", Updater().string(), "--release", "2",
                    "--order", "2", (root_ / "older").string(), Old().string(), New().string(),
                    Out().string()}))
      << err_;
  const std::string script = Read(Out() / "UpdaterScript.xml");
  PublisherKey key{};
  ASSERT_TRUE(ParseSha256Hex(Read(fs::path(Key().string() + ".pub")).substr(20, 64).c_str(), key));
  EXPECT_TRUE(VerifyScriptSignature(key, script, Read(Out() / "UpdaterScript.sig")));
  // The lines are matched with their CR LF ends. The hash is that of the Loc.xml which SetUp puts
  // beside the updater.
  EXPECT_NE(std::string::npos,
            script.find("  <release name=\"2\" order=\"2\"/>\r\n  <loc sha256=\"" +
                        HashHex("<Loc/>") + "\"/>\r\n"))
      << script;

  TiXmlDocument document;
  ASSERT_TRUE(ParseXmlBytes(document, script.data(), script.size()));
  std::vector<std::string> hashed;
  for (const TiXmlElement* action = document.RootElement()->FirstChildElement("action");
       action != nullptr; action = action->NextSiblingElement("action")) {
    // Copies carry no `from` elements, so there is nothing to look at in them here.
    if (std::string(action->Attribute("type")) != "patch") continue;
    ASSERT_NE(nullptr, action->Attribute("newSha256"));
    EXPECT_EQ(HashHex(Read(New() / action->Attribute("target"))), action->Attribute("newSha256"));
    // With several old releases the patch files hang on child elements, one for each differing old
    // content, instead of on the action itself.
    for (const TiXmlElement* from = action->FirstChildElement("from"); from != nullptr;
         from = from->NextSiblingElement("from")) {
      std::string path = from->Attribute("patchFile");
      for (char& c : path)
        if (c == '\\') c = '/';
      ASSERT_NE(nullptr, from->Attribute("sha256")) << path;
      EXPECT_EQ(HashHex(Read(Out() / path)), from->Attribute("sha256")) << path;
      hashed.push_back(path);
    }
  }
  EXPECT_EQ((std::vector<std::string>{"patches/Orlith.pak.1.bsdiff", "patches/Orlith.pak.2.bsdiff"}),
            hashed);
}

// Either file of the pair is enough to stop the command, and the half that was missing must not
// appear, or it would stand beside a key it does not belong to.
TEST_F(SignTest, NewKeyNeverOverwrites) {
  fs::create_directories(Key().parent_path());
  const fs::path pub = Key().string() + ".pub";
  Write(Key(), "an older private key");
  EXPECT_EQ(1, NewKey());
  EXPECT_NE(std::string::npos, err_.find("already exists; it is never overwritten")) << err_;
  EXPECT_EQ("an older private key", Read(Key()));
  EXPECT_FALSE(fs::exists(pub));

  // Now the other way round: only the public file is there.
  fs::remove(Key());
  Write(pub, "an older public key");
  EXPECT_EQ(1, NewKey());
  EXPECT_NE(std::string::npos, err_.find("publisher.key.pub already exists")) << err_;
  EXPECT_EQ("an older public key", Read(pub));
  EXPECT_FALSE(fs::exists(Key()));

  // Result 2 is for a command line that makes no sense, against 1 above for a sensible one that is
  // refused.
  EXPECT_EQ(2, Run({"--new-key"}));
  EXPECT_EQ(2, Run({"--new-key="}));
  EXPECT_EQ(2, Run({"--new-key", Key().string(), Old().string()}));
  EXPECT_EQ(2, Run({"--sign", Key().string(), "--new-key", Key().string()}));
}

// The key file's lines as a publisher's editor may have left them.
TEST_F(SignTest, KeyFileLineEndsEitherWay) {
  ASSERT_EQ(0, NewKey()) << err_;
  std::string secret = Read(Key());
  // Goes in before the final line feed, so the line now ends with CR LF.
  secret.insert(secret.size() - 1, "\r");
  // Characters 20 to 83 are the 64 hex digits. They are made upper case while the label before
  // them stays as it was, so the file must be read with either case of digit.
  for (size_t i = 20; i < 84; ++i) secret[i] = static_cast<char>(toupper(secret[i]));
  fs::remove(Key());
  Write(Key(), secret);
  EXPECT_EQ(0, Sign(Updater())) << err_;
}

// One way to spoil a setup that would otherwise sign: `setUp` makes the change after a fresh key
// pair exists, and `message` must occur in the error output.
struct Refusal {
  const char* name;
  std::function<void(SignTest&)> setUp;
  const char* message;
};

TEST_F(SignTest, RefusesToSignAndWritesNothing) {
  const auto key = [](const std::string& text) {
    // Captures the text by value, since the argument it came from is gone by the time the case
    // runs.
    return [text](SignTest& t) {
      fs::remove(t.Key());
      Write(t.Key(), text);
    };
  };
  const auto updater = [](const std::string& image) {
    return [image](SignTest& t) { Write(t.Updater(), image); };
  };
  // Valid digits in the right number, so that each key case built on them breaks one rule only.
  const std::string digits(64, 'a');
  // An image without a slot, given a marker that starts 40 bytes before its end, which leaves too
  // little room after it for a key.
  std::string cutShort = UpdaterImage(0);
  cutShort.replace(cutShort.size() - 40, kKeySlotMarkerSize, TARN_KEY_SLOT_MARKER,
                   kKeySlotMarkerSize);
  // In the "other word" case the label is padded with spaces to the usual 20 characters, so that
  // the word is wrong but the length is not.
  const std::vector<Refusal> cases = {
      {"no key file", [](SignTest& t) { fs::remove(t.Key()); }, "could not read the key file"},
      {"empty key file", key(""), "is not a private key file"},
      {"public key given", [](SignTest& t) {
         // copy_file fails when its target exists, so the private key has to go first.
         fs::remove(t.Key());
         fs::copy_file(t.Key().string() + ".pub", t.Key());
       }, "is a public key; --sign takes the private key file"},
      {"digit missing", key("tarn-ed25519-secret " + digits.substr(1) + "\n"),
       "is not a private key file"},
      {"not hex", key("tarn-ed25519-secret " + digits.substr(1) + "g\n"),
       "is not a private key file"},
      {"no line end", key("tarn-ed25519-secret " + digits), "is not a private key file"},
      {"a second line", key("tarn-ed25519-secret " + digits + "\n\n"),
       "is not a private key file"},
      {"other word", key("tarn-ed25519-seed   " + digits + "\n"), "is not a private key file"},
      {"large file", key(std::string(4096, 'a')), "is not a private key file"},
      {"not a program", updater("MZ but no more"), "it is not a Windows program"},
      {"no key slot", updater(UpdaterImage(0)), "it has no key slot"},
      {"two key slots", updater(UpdaterImage(2)), "its key slot marker occurs 2 times"},
      {"slot cut short", updater(cutShort), "its key slot is cut short"},
      {"Authenticode-signed", updater(UpdaterImage(1, true)),
       "already carries an Authenticode signature, which stamping the key would break: pack the "
       "unsigned updater, then sign the packed TarnUpdater.exe"},
  };
  for (const Refusal& refusal : cases) {
    SCOPED_TRACE(refusal.name);
    // The cases share one test, so the fixture is rebuilt by hand for each; otherwise the damage
    // of one case would reach the next.
    TearDown();
    SetUp();
    // This one ends the whole test when it fails, whereas the expectations after it let the
    // remaining cases run.
    ASSERT_EQ(0, NewKey()) << err_;
    refusal.setUp(*this);
    // Taken after the case's change and before signing, so that a leftover output folder or
    // temporary file is the only thing that can make the two sets differ.
    const std::set<std::string> before = Entries();
    EXPECT_EQ(1, Sign(Updater()));
    EXPECT_NE(std::string::npos, err_.find(refusal.message)) << err_;
    EXPECT_EQ(before, Entries());
  }
}

// Signing after packing, as the publisher does: the signed program passes
// osslsigncode's check, tarn-pack refuses it, and the stamped key is where
// the updater looks for it.
TEST_F(SignTest, AuthenticodeSigningKeepsTheKeyAndIsRefusedForPacking) {
#ifdef _WIN32
  GTEST_SKIP() << "osslsigncode and openssl are Linux programs here: the native build runs this";
#else
  // The shell's result is 0 only when both programs are found.
  if (std::system("command -v osslsigncode >/dev/null && command -v openssl >/dev/null") != 0)
    GTEST_SKIP() << "osslsigncode or openssl is not installed (scripts/bootstrap.sh installs them)";
  ASSERT_EQ(0, NewKey()) << err_;
  ASSERT_EQ(0, Sign(Updater())) << err_;
  // Read before signing, to be compared with the key found in the signed program.
  const std::string stampedKey = SlotKey(Read(Out() / "TarnUpdater.exe"));
  ASSERT_EQ(kKeySlotKeySize, stampedKey.size());

  const fs::path certs = root_ / "certs", signedExe = root_ / "signed" / "TarnUpdater.exe";
  fs::create_directories(certs);
  fs::create_directories(signedExe.parent_path());
  // These paths are put between single quotes in the shell commands, so the scratch folder's name
  // must not contain one. The log is overwritten by each command and shown if that command fails.
  const std::string c = (certs / "cert.pem").string(), k = (certs / "key.pem").string(),
                    log = (certs / "log.txt").string();
  // A throwaway certificate of its own, trusted by being named as the CA.
  ASSERT_EQ(0, std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "
                            "'/CN=Tarn test publisher' -keyout '" + k + "' -out '" + c +
                            "' >'" + log + "' 2>&1").c_str()))
      << Read(log);
  ASSERT_EQ(0, std::system(("osslsigncode sign -certs '" + c + "' -key '" + k +
                            "' -n 'Tarn Updater' -in '" + (Out() / "TarnUpdater.exe").string() +
                            "' -out '" + signedExe.string() + "' >'" + log + "' 2>&1").c_str()))
      << Read(log);
  // Its exit code: bookworm's 2.5 may word its report otherwise than the 2.9 tried here.
  EXPECT_EQ(0, std::system(("osslsigncode verify -CAfile '" + c + "' -in '" + signedExe.string() +
                            "' >'" + log + "' 2>&1").c_str()))
      << Read(log);

  const std::string signedBytes = Read(signedExe);
  // Signing adds to the program, so a file that did not grow would mean nothing had been signed.
  EXPECT_GT(signedBytes.size(), Read(Out() / "TarnUpdater.exe").size());
  EXPECT_EQ(stampedKey, SlotKey(signedBytes));

  // The package made above has to go, or the listing would already contain the output that a
  // wrongly accepted run would write.
  fs::remove_all(Out());
  const std::set<std::string> before = Entries();
  EXPECT_EQ(1, Sign(signedExe));
  EXPECT_NE(std::string::npos, err_.find("already carries an Authenticode signature")) << err_;
  EXPECT_EQ(before, Entries());
#endif
}

}  // namespace
