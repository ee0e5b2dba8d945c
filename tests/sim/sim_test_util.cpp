/*
 * Wraps the C interface for the tests: OpenedTse ties worm_init and worm_cleanup to a scope,
 * ReadInfoAnswers copies one information record into plain values, and Sha256 hashes a text.
 */
#include "sim/sim_test_util.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace ornika::test {

// context_ is declared before init_, so it is already null when worm_init receives its address.
OpenedTse::OpenedTse(const std::string& folder) : init_(worm_init(&context_, folder.c_str())) {}

OpenedTse::~OpenedTse() {
  if (context_ != nullptr) worm_cleanup(context_);
}

InfoAnswers ReadInfoAnswers(WormContext* context) {
  InfoAnswers answers;
  WormInfo* info = worm_info_new(context);
  if (info == nullptr) {
    ADD_FAILURE() << "worm_info_new returned null";
    answers.code = WORM_ERROR_IO;
    return answers;
  }
  answers.code = worm_info_read(info);
  // After a failed read the queries are skipped and the answers keep their defaults, but the
  // record is still freed.
  if (answers.code == WORM_ERROR_NOERROR) {
    const unsigned char* data = nullptr;
    worm_uint length = 0;
    worm_info_tseSerialNumber(info, &data, &length);
    // Copied before worm_info_free, so the answers outlive the record.
    answers.serialNumber.assign(data, data + length);
    int identifierLength = 0;
    worm_info_customizationIdentifier(info, &data, &identifierLength);
    answers.customizationIdentifier.assign(reinterpret_cast<const char*>(data),
                                           static_cast<std::size_t>(identifierLength));
    answers.developmentFirmware = worm_info_isDevelopmentFirmware(info);
    answers.certificateExpirationDate = worm_info_certificateExpirationDate(info);
    length = 0;
    worm_info_raw(info, &data, &length);
    answers.info.assign(data, data + length);
  }
  worm_info_free(info);
  return answers;
}

ByteVector Sha256(const std::string& text) {
  // Room for the largest digest, cut below to the 32 bytes of SHA-256.
  ByteVector digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  digest.resize(length);
  return digest;
}

}  // namespace ornika::test
