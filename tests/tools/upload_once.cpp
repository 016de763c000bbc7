// One run_upload from the command line, for benchmarks against other clients:
//   quorvex-upload-once data=FILE provider=s3 endpoint=http://127.0.0.1:9000 bucket=photos \
//       accessKey=AK secret=SK fileName=f [port=N username=U remotePath=P mimeType=M pathStyle=0]
// Prints the link, or the error text on standard error (exit status 1).
#include <cstdio>
#include <iostream>
#include <string>

#include "upload/run_upload.h"

int main(int argc, char** argv) {
    using namespace quorvex::upload;
    NativeUploadPayload p;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        if (eq == std::string::npos) {
            std::cerr << "expected key=value, got " << arg << "\n";
            return 2;
        }
        const std::string k = arg.substr(0, eq), v = arg.substr(eq + 1);
        if (k == "data") {
            // Straight into the payload: the file is read once, with no second copy.
            std::FILE* f = std::fopen(v.c_str(), "rb");
            if (!f || std::fseek(f, 0, SEEK_END) != 0) {
                std::cerr << "cannot read " << v << "\n";
                return 2;
            }
            p.data.resize(std::size_t(std::ftell(f)));
            std::rewind(f);
            const std::size_t got = std::fread(p.data.data(), 1, p.data.size(), f);
            std::fclose(f);
            if (got != p.data.size()) {
                std::cerr << "short read of " << v << "\n";
                return 2;
            }
        } else if (k == "provider") p.provider = v;
        else if (k == "endpoint") p.endpoint = v;
        else if (k == "bucket") p.bucket = v;
        else if (k == "region") p.region = v;
        else if (k == "accessKey") p.accessKey = v;
        else if (k == "username") p.username = v;
        else if (k == "port") p.port = static_cast<std::uint16_t>(std::stoul(v));
        else if (k == "remotePath") p.remotePath = v;
        else if (k == "secret") p.secret = v;
        else if (k == "fileName") p.fileName = v;
        else if (k == "mimeType") p.mimeType = v;
        else if (k == "pathStyle") p.pathStyle = v != "0";
        else {
            std::cerr << "unknown key " << k << "\n";
            return 2;
        }
    }
    auto r = run_upload(p);
    if (!r) {
        std::cerr << r.error() << "\n";
        return 1;
    }
    std::cout << r->url << "\n";
    return 0;
}
