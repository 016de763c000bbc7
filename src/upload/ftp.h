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

inline constexpr std::chrono::milliseconds kFtpControlTimeout{std::chrono::seconds(45)};
// Bounds of one reply: a longer line, or a reply of more lines or bytes, fails the upload.
inline constexpr std::size_t kFtpMaxLineBytes = 8 * 1024;  // line end included
inline constexpr std::size_t kFtpMaxReplyLines = 64;
inline constexpr std::size_t kFtpMaxReplyBytes = 64 * 1024;
inline constexpr std::string_view kFtpLineTooLongText = "FTP 响应行超过 8 KiB";
inline constexpr std::string_view kFtpReplyTooLongText = "FTP 响应超过 64 行或 64 KiB";

struct FtpOptions {
    // Control connection: connect, each write, and each whole reply (counted from the
    // command that asked for it).
    std::chrono::milliseconds control_timeout{kFtpControlTimeout};
    // Data connection: connect, and each write.
    std::chrono::milliseconds data_timeout{std::chrono::seconds(45)};
};

// The options upload_image's FTP road uses; the headless harness shortens the time-outs.
FtpOptions provider_ftp_options();
void set_provider_ftp_options(const FtpOptions& options);

struct FtpReply {
    std::uint16_t code = 0;
    std::string text;  // every line of the reply, trimmed at both ends
};

// The control connection: replies are read through an 8 KiB buffer on the socket,
// commands are written through a second handle on it.
class FtpConnection {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Takes `socket`; fails with the system's text when the writing handle cannot be made.
    // A whole reply must arrive within `reply_timeout`.
    static Result<FtpConnection> adopt(files::Fd socket, std::chrono::milliseconds reply_timeout = kFtpControlTimeout);

    // One line up to and including "\n" (what is left at the end of the connection; ""
    // there), at most kFtpMaxLineBytes long. A read failure answers the system's text, and
    // so does `deadline` passing (the text of a socket read time-out).
    Result<std::string> read_line(Deadline deadline);
    // Writes all of `bytes`; a failure answers the system's text.
    Result<void> write(std::string_view bytes);
    int socket() const { return read_.get(); }
    std::chrono::milliseconds reply_timeout() const { return reply_timeout_; }

private:
    FtpConnection(files::Fd r, files::Fd w, std::chrono::milliseconds t)
        : read_(std::move(r)), write_(std::move(w)), reply_timeout_(t) {}
    files::Fd read_, write_;
    std::chrono::milliseconds reply_timeout_;
    std::string buffer_;  // 8 KiB, allocated once
    std::size_t start_ = 0, end_ = 0;
};

// One complete reply, multi-line replies ("220-" ... "220 ") included, within the reply
// bounds; it must be complete by `deadline` (by default the connection's reply time-out
// from now).
Result<FtpReply> ftp_read_reply(FtpConnection& conn);
Result<FtpReply> ftp_read_reply(FtpConnection& conn, FtpConnection::Deadline deadline);
// Writes `text` + CR LF, then reads the reply; the reply time-out counts from before the write.
Result<FtpReply> ftp_command(FtpConnection& conn, std::string_view text);

// The data port a 227 reply announces (its host part is ignored); "FTP 被动模式响应无效：{text}"
// when it does not hold six numbers between parentheses.
Result<std::uint16_t> ftp_passive_port(std::string_view reply_text);

// Answers public_link(publicBaseUrl, key, "ftp://{host}:{port}/{dirs}/{file}").
Result<std::string> upload_ftp(const NativeUploadPayload& payload, const std::string& key,
                               const FtpOptions& options = {});

}  // namespace quorvex::upload
