// FTP client over POSIX sockets: passive mode, one STOR per upload.
//
//     auto link = upload_ftp(payload, "quorvex/2024/a b.png");   // ftp://host:21/... or the public link
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/files.h"
#include "common/result.h"
#include "upload/payload.h"

namespace quorvex::upload {

struct FtpOptions {
    // Control connection: connect, and each read and write.
    std::chrono::milliseconds control_timeout{std::chrono::seconds(45)};
    // Data connection: connect, and each write.
    std::chrono::milliseconds data_timeout{std::chrono::seconds(45)};
};

struct FtpReply {
    std::uint16_t code = 0;
    std::string text;  // every line of the reply, trimmed at both ends
};

// The control connection: replies are read through an 8 KiB buffer on the socket,
// commands are written through a second handle on it.
class FtpConnection {
public:
    // Takes `socket`; fails with the system's text when the writing handle cannot be made.
    static Result<FtpConnection> adopt(files::Fd socket);

    // One line up to and including "\n" (what is left at the end of the connection; ""
    // there). A read failure answers the system's text.
    Result<std::string> read_line();
    // Writes all of `bytes`; a failure answers the system's text.
    Result<void> write(std::string_view bytes);
    int socket() const { return read_.get(); }

private:
    FtpConnection(files::Fd r, files::Fd w) : read_(std::move(r)), write_(std::move(w)) {}
    files::Fd read_, write_;
    std::string buffer_;  // 8 KiB, allocated once
    std::size_t start_ = 0, end_ = 0;
};

// One complete reply, multi-line replies ("220-" ... "220 ") included.
Result<FtpReply> ftp_read_reply(FtpConnection& conn);
// Writes `text` + CR LF, then reads the reply.
Result<FtpReply> ftp_command(FtpConnection& conn, std::string_view text);

// The data port a 227 reply announces (its host part is ignored); "FTP 被动模式响应无效：{text}"
// when it does not hold six numbers between parentheses.
Result<std::uint16_t> ftp_passive_port(std::string_view reply_text);

// Answers public_link(publicBaseUrl, key, "ftp://{host}:{port}/{dirs}/{file}").
Result<std::string> upload_ftp(const NativeUploadPayload& payload, const std::string& key,
                               const FtpOptions& options = {});

}  // namespace quorvex::upload
