// Reads one S3 upload per input line as JSON
//   {"label":"S3","endpoint":...,"bucket":...,"region":...,"accessKey":...,"secret":...,
//    "pathStyle":true,"mimeType":...,"key":...,"body":...,"time":1714555805}
// and prints one line per case: {"address":...,"authorization":...} or {"error":...}.
#include <cstdint>
#include <iostream>
#include <string>

#include "common/json.h"
#include "upload/s3.h"
#include "upload/sigv4.h"

namespace {

using namespace quorvex;

// One input line. The label also picks the kind of service, see sign.
struct Case {
    std::string label, endpoint, bucket, region, accessKey, secret, mimeType, key, body;
    bool pathStyle = true;
    std::int64_t time = 0;
};

// Every key is listed as required, so the defaults in Case are no fallback for input that leaves
// one out.
Result<void> from_json(const json::Raw& raw, Case& c) {
    return json::Record(raw, "Case")
        .required("label", c.label)
        .required("endpoint", c.endpoint)
        .required("bucket", c.bucket)
        .required("region", c.region)
        .required("accessKey", c.accessKey)
        .required("secret", c.secret)
        .required("pathStyle", c.pathStyle)
        .required("mimeType", c.mimeType)
        .required("key", c.key)
        .required("body", c.body)
        .required("time", c.time)
        .done();
}

// Resolves the target first, then signs what came out of it. A target that cannot be built becomes
// an error line, and main goes on with the next case.
std::string sign(const Case& c) {
    upload::NativeUploadPayload p;
    p.endpoint = c.endpoint;
    p.bucket = c.bucket;
    p.region = c.region;
    p.accessKey = c.accessKey;
    p.secret = c.secret;
    p.pathStyle = c.pathStyle;
    p.mimeType = c.mimeType;
    json::Writer w;
    // The last argument is true for the label "R2" alone; any other label takes the general S3
    // path.
    auto target = upload::s3_target(p, c.key, c.label, c.label == "R2");
    if (!target) {
        w.begin_object().field("error", target.error()).end_object();
        return std::move(w).take();
    }
    // Region, host and path come from the resolved target and not from the case, so the signature
    // matches the address that is printed.
    upload::SigV4Inputs in{c.accessKey, c.secret, target->region, target->host_value,
                           target->uri, c.mimeType, upload::sha256_hex(c.body)};
    // The time comes from the case, not the clock, so the same input gives the same signature on
    // every run.
    auto s = upload::sigv4_authorization(in, std::time_t(c.time));
    w.begin_object().field("address", target->address).field("authorization", s.authorization).end_object();
    return std::move(w).take();
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        auto c = json::read<Case>(line);
        // A line that cannot be read ends the run with status 2, and later cases are not
        // processed.
        if (!c) {
            std::cerr << c.error() << "\n";
            return 2;
        }
        std::cout << sign(*c) << "\n";
    }
    return 0;
}
