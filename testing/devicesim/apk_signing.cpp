#include "devicesim/apk_signing.h"

#include <cstring>

#include "devicesim/wire.h"

namespace devicesim {
namespace {

constexpr std::uint32_t kV2Block = 0x7109871a;
constexpr std::uint32_t kV3Block = 0xf05368c0;
constexpr std::string_view kMagic = "APK Sig Block 42";
constexpr std::size_t kEndRecord = 22;
constexpr std::size_t kMaxComment = 0xffff;

// A length-prefixed (32-bit) piece at the front of `in`, taken off it; nullopt when it overruns.
std::optional<std::string_view> take(std::string_view& in) {
  if (in.size() < 4) return std::nullopt;
  const std::uint64_t length = read_le(in, 0, 4);
  if (length > in.size() - 4) return std::nullopt;
  std::string_view piece = in.substr(4, static_cast<std::size_t>(length));
  in.remove_prefix(4 + static_cast<std::size_t>(length));
  return piece;
}

// Reads a sequence of length-prefixed items, handing each to `item`; false on an overrun or
// when `item` refuses one.
template <class Item>
bool each(std::string_view sequence, Item&& item) {
  while (!sequence.empty()) {
    auto piece = take(sequence);
    if (!piece || !item(*piece)) return false;
  }
  return true;
}

// Takes `count` bytes off the front of `in`; false when it holds fewer.
bool skip(std::string_view& in, std::size_t count) {
  if (in.size() < count) return false;
  in.remove_prefix(count);
  return true;
}

// An algorithm ID followed by a length-prefixed value (a digest or a signature).
bool algorithm_and_value(std::string_view in) {
  return skip(in, 4) && take(in).has_value();
}

// Walks one signer as the platform parses it before verifying it: signed data (digests,
// certificates, v3's SDK bounds, attributes), v3's SDK bounds, signatures and the public key.
// Notes the first certificate of the first signer in `certificate`.
bool read_signer(std::string_view signer, bool v3, std::optional<std::string>& certificate) {
  auto signed_data = take(signer);
  if (!signed_data || (v3 && !skip(signer, 8))) return false;
  auto signatures = take(signer);
  auto public_key = take(signer);
  if (!signatures || !public_key || public_key->empty()) return false;
  if (signatures->empty() || !each(*signatures, algorithm_and_value)) return false;
  auto digests = take(*signed_data);
  auto certificates = take(*signed_data);
  if (!digests || !certificates || (v3 && !skip(*signed_data, 8))) return false;
  auto attributes = take(*signed_data);
  if (!attributes) return false;
  if (!each(*digests, algorithm_and_value)) return false;
  if (!each(*attributes, [](std::string_view attribute) { return attribute.size() >= 4; })) {
    return false;
  }
  bool any = false;
  if (!each(*certificates, [&](std::string_view der) {
        if (!der.empty() && !any && !certificate) certificate = std::string(der);
        any = any || !der.empty();
        return !der.empty();
      })) {
    return false;
  }
  return any;
}

// The first certificate of the first signer of a v2 or v3 scheme block; nullopt when any part of
// the block cannot be read.
std::optional<std::string> first_certificate(std::string_view block, bool v3) {
  auto signers = take(block);
  if (!signers || signers->empty()) return std::nullopt;
  std::optional<std::string> certificate;
  if (!each(*signers,
            [&](std::string_view signer) { return read_signer(signer, v3, certificate); }))
    return std::nullopt;
  return certificate;
}

}  // namespace

ApkSigning read_apk_signing(std::string_view tail, std::uint64_t size) {
  ApkSigning found;
  if (tail.size() < kEndRecord || size < tail.size()) return found;
  const std::uint64_t tail_start = size - tail.size();
  // The end record, looked for from the end as a ZIP reader does (a comment may follow it).
  std::size_t end = std::string_view::npos;
  const std::size_t lowest =
      tail.size() - kEndRecord > kMaxComment ? tail.size() - kEndRecord - kMaxComment : 0;
  for (std::size_t at = tail.size() - kEndRecord + 1; at-- > lowest;) {
    if (read_le(tail, at, 4) == 0x06054b50) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) return found;
  const std::uint64_t directory = read_le(tail, end + 16, 4);
  if (directory < tail_start + 24 || directory > tail_start + end) return found;
  const std::size_t footer = static_cast<std::size_t>(directory - tail_start) - 24;
  if (tail.substr(footer + 8, kMagic.size()) != kMagic) return found;
  // A block is there: from now on what cannot be read is a damaged block. Android tries v3 first.
  const std::uint64_t block_size = read_le(tail, footer, 8);
  found.damaged_scheme = "v3";
  if (block_size < 24 || block_size + 8 > directory - tail_start) return found;
  const std::size_t start = static_cast<std::size_t>(directory - tail_start - block_size - 8);
  if (read_le(tail, start, 8) != block_size) return found;
  std::string_view pairs = tail.substr(start + 8, static_cast<std::size_t>(block_size) - 24);
  std::optional<std::string_view> v2, v3;
  while (!pairs.empty()) {
    if (pairs.size() < 8) return found;
    const std::uint64_t length = read_le(pairs, 0, 8);
    if (length < 4 || length > pairs.size() - 8) return found;
    const std::uint32_t id = static_cast<std::uint32_t>(read_le(pairs, 8, 4));
    const std::string_view value = pairs.substr(12, static_cast<std::size_t>(length) - 4);
    if (id == kV2Block) v2 = value;
    if (id == kV3Block) v3 = value;
    pairs.remove_prefix(8 + static_cast<std::size_t>(length));
  }
  found.damaged_scheme.clear();
  for (const auto& [block, scheme] : {std::pair{v3, "v3"}, std::pair{v2, "v2"}}) {
    if (!block) continue;
    found.certificate = first_certificate(*block, std::string_view(scheme) == "v3");
    if (!found.certificate) found.damaged_scheme = scheme;
    return found;
  }
  return found;
}

}  // namespace devicesim
