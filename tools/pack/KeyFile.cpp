/*
 * Makes, stores and loads the Ed25519 key pair that signs scripts. A key file is one line, a fixed
 * word and 32 bytes in hex; the private file holds the seed rather than the expanded secret key,
 * and loading derives the pair from it again. Creation writes the private file first and the
 * public one second, and takes the first back if the second fails. Buffers here that carried the
 * seed or the secret key are wiped on the way out, and a new copy of either needs the same care.
 */
#include "tools/pack/KeyFile.h"

#include <sodium/crypto_sign_ed25519.h>
#include <sodium/randombytes.h>
#include <sodium/utils.h>

#include <cerrno>
#include <cstring>
#include "core/Sha256.h"
#include "tools/FileIo.h"
#include "tools/ToolText.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr char kSecretWord[] = "tarn-ed25519-secret ";
constexpr char kPublicWord[] = "tarn-ed25519-public ";
// Without the terminating zero: 20 characters, the space included. A whole line is thus 85 bytes
// with LF and 86 with CR LF.
constexpr size_t kWordSize = sizeof kSecretWord - 1;
constexpr size_t kHexSize = 64;
// The word, the digits and CR LF: anything longer is not a key file.
constexpr size_t kLargestKeyFile = kWordSize + kHexSize + 2;

// Loading and writing use kWordSize for both words, so a public word of another length would be
// compared and copied wrongly.
static_assert(sizeof kPublicWord == sizeof kSecretWord, "the two words are read alike");
static_assert(crypto_sign_ed25519_SEEDBYTES == 32 && crypto_sign_ed25519_SECRETKEYBYTES == 64,
              "key sizes");

// A buffer that held secret bytes is wiped before it goes.
template <size_t N>
struct Wiped {
  unsigned char bytes[N] = {};
  // sodium_memzero is used because a plain memset on a dying buffer may be optimised away. As a
  // destructor it also covers the early returns.
  ~Wiped() { sodium_memzero(bytes, N); }
};

// Hex written and read in place, so no copy of a secret is left in memory
// that is not wiped.
void WriteHex(const unsigned char* bytes, size_t size, unsigned char* text) {
  // Two digits a byte, high half first: 0xa7 becomes "a7". The text needs room for 2 * size
  // characters and gets no terminating zero.
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < size; ++i) {
    text[2 * i] = static_cast<unsigned char>(kDigits[bytes[i] >> 4]);
    text[2 * i + 1] = static_cast<unsigned char>(kDigits[bytes[i] & 0x0f]);
  }
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Capitals are read too, although WriteHex writes small letters.
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `size` counts the bytes, so 2 * size characters are read. On false, the bytes before the bad
// digit have already been stored.
bool ReadHex(const unsigned char* text, size_t size, unsigned char* bytes) {
  for (size_t i = 0; i < size; ++i) {
    const int high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

// Said after the system's words when the key's folder is missing, which they
// do not say and which is never made for the key.
std::string MissingFolderNote(const std::string& path, bool missing) {
  if (!missing) return {};
  const std::string folder = ParentPath(path);
  return folder.empty() ? std::string()
                        : " (the folder " + DisplayPath(folder) + " does not exist: make it first)";
}

// `size` bytes into a file that must not exist yet; `ownerOnly` for the
// private key. A file it created but could not fill is removed again.
bool CreateExclusive(const std::string& path, const unsigned char* data, size_t size,
                     bool ownerOnly, std::string& error) {
#ifdef _WIN32
  // The owner-only case: a protected DACL with one entry, for the user this
  // program runs as, so nothing is inherited from the folder.
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  SECURITY_DESCRIPTOR descriptor;
  // Declared outside the block below because the descriptor only points to the ACL, and both must
  // still exist when CreateFileW reads them. The alignment lets the raw bytes be used as
  // TOKEN_USER and ACL.
  alignas(8) unsigned char userBuffer[256];
  alignas(8) unsigned char aclBuffer[512];
  if (ownerOnly) {
    HANDLE token = nullptr;
    DWORD userSize = 0;
    bool built = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) != 0;
    if (built) {
      built = GetTokenInformation(token, TokenUser, userBuffer, sizeof userBuffer, &userSize) != 0;
      CloseHandle(token);
    }
    ACL* acl = reinterpret_cast<ACL*>(aclBuffer);
    if (built) {
      const PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
      built = InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION) &&
              AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) &&
              InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
              SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    }
    if (!built) {
      error = "could not make permissions for the owner alone for " + DisplayPath(path) + ": " +
              SystemReason();
      return false;
    }
    // Left null for the public key, which then gets the default permissions.
    attributes.lpSecurityDescriptor = &descriptor;
  }
  std::wstring wide;
  if (!WidePath(path, wide)) {
    error = "could not create " + DisplayPath(path) + ": " + SystemReason();
    return false;
  }
  // CREATE_NEW tests and creates in one step, so a file that appeared after the caller looked is
  // refused and not overwritten. Share mode 0 keeps others from opening it while it is being
  // written.
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    error = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS
                ? DisplayPath(path) + " already exists; it is never overwritten"
                : "could not create " + DisplayPath(path) + ": " + SystemReason() +
                      MissingFolderNote(path, code == ERROR_PATH_NOT_FOUND);
    return false;
  }
  DWORD written = 0;
  const bool wrote = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) &&
                     written == size && FlushFileBuffers(file);
  // Taken before CloseHandle and DeleteFileW, which may replace the last error, and put back below
  // for the message.
  const DWORD code = GetLastError();
  const bool closed = CloseHandle(file) != 0;
  if (!wrote || !closed) {
    DeleteFileW(wide.c_str());
    SetLastError(code);
    error = "could not write " + DisplayPath(path) + ": " + SystemReason();
    return false;
  }
  return true;
#else
  // O_EXCL makes the existence test and the creation one step, and does not follow a link at the
  // path. The mode is given at creation, so the private key is at no moment readable by others;
  // the umask can only narrow it.
  const int file =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? 0600 : 0644);
  if (file < 0) {
    error = errno == EEXIST ? DisplayPath(path) + " already exists; it is never overwritten"
                            : "could not create " + DisplayPath(path) + ": " + strerror(errno) +
                                  MissingFolderNote(path, errno == ENOENT);
    return false;
  }
  size_t done = 0;
  // A write may take fewer bytes than asked, or be interrupted by a signal before taking any; both
  // go on from `done`. Another failure leaves done < size, which is handled as a failed file
  // below.
  while (done < size) {
    const ssize_t wrote = write(file, data + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  const int code = errno;
  const bool synced = done == size && fsync(file) == 0;
  const bool closed = close(file) == 0;
  if (!synced || !closed) {
    unlink(path.c_str());
    error = "could not write " + DisplayPath(path) + ": " + strerror(code);
    return false;
  }
  return true;
#endif
}

}  // namespace

std::string PublicKeyPath(const std::string& file) { return file + ".pub"; }

SigningKey::~SigningKey() { sodium_memzero(secret_, sizeof secret_); }

bool SigningKey::Load(const std::string& file, std::string& error) {
  uint64_t size = 0;
  std::string reason;
  if (!FileSize(file, size, reason)) {
    error = "could not read the key file " + DisplayPath(file) + ": " + reason;
    return false;
  }
  const std::string malformed = DisplayPath(file) +
                                " is not a private key file as tarn-pack --new-key writes it "
                                "(one line: tarn-ed25519-secret and 64 hex digits)";
  // Checked before reading, so a large file given by mistake is not loaded into memory.
  if (size > kLargestKeyFile) {
    error = malformed;
    return false;
  }
  FileBytes bytes;
  if (!ReadWholeFile(file, bytes, error)) return false;
  // Zero-filled and of fixed size, so the comparisons below stay within the buffer even for a
  // short or empty file. The copy is bounded as well, as the file may have grown since its size
  // was taken.
  Wiped<kLargestKeyFile> text;
  const size_t length = bytes.size < sizeof text.bytes ? bytes.size : sizeof text.bytes;
  if (length > 0) memcpy(text.bytes, bytes.data.get(), length);
  // The heap copy is wiped at once, before any of the checks below can return.
  sodium_memzero(bytes.data.get(), bytes.size);

  const unsigned char* end = text.bytes + kWordSize + kHexSize;
  // The line end is required and nothing may follow it: 84 bytes without one are refused, as are
  // 86 bytes ending in two LFs.
  const bool lineEnds = (length == kWordSize + kHexSize + 1 && end[0] == '\n') ||
                        (length == kWordSize + kHexSize + 2 && end[0] == '\r' && end[1] == '\n');
  // Tested ahead of the general format, so that giving the .pub file by mistake gets a message
  // that says so.
  if (length >= kWordSize && memcmp(text.bytes, kPublicWord, kWordSize) == 0) {
    error = DisplayPath(file) + " is a public key; --sign takes the private key file";
    return false;
  }
  Wiped<crypto_sign_ed25519_SEEDBYTES> seed;
  // The digits are decoded last, once the length and the word are known to fit.
  if (!lineEnds || memcmp(text.bytes, kSecretWord, kWordSize) != 0 ||
      !ReadHex(text.bytes + kWordSize, sizeof seed.bytes, seed.bytes)) {
    error = malformed;
    return false;
  }
  // The same seed gives the same pair each time, so the public key needs no place in the private
  // file.
  crypto_sign_ed25519_seed_keypair(public_.data(), secret_, seed.bytes);
  return true;
}

// Needs a successful Load first, which fills secret_. The length output is null because an Ed25519
// signature has a fixed size of 64 bytes.
ScriptSignature SigningKey::Sign(const std::string& message) const {
  ScriptSignature signature;
  crypto_sign_ed25519_detached(signature.data(), nullptr,
                               reinterpret_cast<const unsigned char*>(message.data()),
                               message.size(), secret_);
  return signature;
}

bool MakeKeyFiles(const std::string& file, PublisherKey& publicKey, std::string& error) {
  const std::string pub = PublicKeyPath(file);
  // Both paths are looked at before anything is created, so a leftover .pub file is reported
  // before a private key is written. CreateExclusive still has the last word if a file appears in
  // between.
  for (const std::string& path : {file, pub}) {
    PathKind kind;
    std::string reason;
    // A link leading nowhere stands there too.
    if (!LookAt(path, kind, reason, false)) {
      error = "could not look at " + DisplayPath(path) + ": " + reason;
      return false;
    }
    if (kind != PathKind::Missing) {
      error = DisplayPath(path) + " already exists; it is never overwritten";
      return false;
    }
  }
  Wiped<crypto_sign_ed25519_SEEDBYTES> seed;
  Wiped<crypto_sign_ed25519_SECRETKEYBYTES> secret;
  randombytes_buf(seed.bytes, sizeof seed.bytes);
  crypto_sign_ed25519_seed_keypair(publicKey.data(), secret.bytes, seed.bytes);

  // One byte more than the word and digits, for the LF. No terminating zero is stored, as the
  // whole array is what gets written.
  Wiped<kWordSize + kHexSize + 1> secretLine;
  memcpy(secretLine.bytes, kSecretWord, kWordSize);
  WriteHex(seed.bytes, sizeof seed.bytes, secretLine.bytes + kWordSize);
  secretLine.bytes[kWordSize + kHexSize] = '\n';
  unsigned char publicLine[kWordSize + kHexSize + 1];
  memcpy(publicLine, kPublicWord, kWordSize);
  WriteHex(publicKey.data(), publicKey.size(), publicLine + kWordSize);
  publicLine[kWordSize + kHexSize] = '\n';

  if (!CreateExclusive(file, secretLine.bytes, sizeof secretLine.bytes, true, error))
    return false;
  if (!CreateExclusive(pub, publicLine, sizeof publicLine, false, error)) {
    // Without its public half the new private key is removed, or the next attempt would be refused
    // because the file exists. A failure to remove it is dropped, so `error` keeps the first
    // cause.
    std::string ignored;
    RemoveFile(file, ignored);
    return false;
  }
  return true;
}

// Returns the exit code: 0 when both files were written, 1 with the reason on `err`. The private
// key itself is not printed, only its path.
int RunNewKey(const std::string& file, FILE* out, FILE* err) {
  PublisherKey key{};
  std::string error;
  if (!MakeKeyFiles(file, key, error)) {
    PrintText(err, "tarn-pack: " + error + "\n");
    return 1;
  }
  // 32 bytes in hex, written as the script writes its hashes.
  PrintFormatted(
      out,
      "Public key: %s\n"
      "Wrote the private key to %s (keep it secret and backed up) and the public key to %s.\n",
      Sha256Hex(key).c_str(), DisplayPath(file).c_str(), DisplayPath(PublicKeyPath(file)).c_str());
  return 0;
}
