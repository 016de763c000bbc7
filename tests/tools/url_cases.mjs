// Writes tests/unit/url_cases.json: each input with what Node's WHATWG `URL` makes of it.
// Run once when the list changes: node tests/tools/url_cases.mjs [--stdout]
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const inputs = [
  // leading/trailing C0 controls and spaces, tab and newline anywhere
  " \t https://allowed.test/\n",
  "\u0000\u001f https://allowed.test/x \u0001",
  "https://allo\twed.test/",
  "ht\ntps://allowed.test/a\rb",
  "https://allowed.test/a b",
  // backslashes
  "https://evil.test\\@allowed.test/",
  "https:\\\\allowed.test\\a\\b",
  "https:/\\allowed.test/",
  "sc://host\\path",
  "https:allowed.test/x",
  "https:///allowed.test/",
  // userinfo
  "https://allowed.test@evil.test/",
  "https://user:pa:ss@allowed.test/",
  "https://a@b@allowed.test/",
  "https://us er:p%41ss@allowed.test/",
  "https://@allowed.test/",
  "https://user@/",
  "https://:@allowed.test/",
  // case and percent-encoded, fullwidth and international hosts
  "HTTPS://ALLOWED.test:8443/a?b#c",
  "https://%61llowed.test/",
  "https://%2561llowed.test/",
  "https://allowed%2Etest/",
  "https://\uff21\uff2c\uff2c\uff2f\uff37\uff25\uff24.test/",
  "https://b\u00fccher.test/",
  "https://B\u00dcCHER.test/",
  "https://fa\u00df.de/",
  "https://xn--bcher-kva.test/",
  "https://XN--BCHER-KVA.test/",
  "https://xn--allowed.test/",
  "https://xn--/",
  "https://\u4f8b\u3002\u30c6\u30b9\u30c8/",
  "https://b%C3%BCcher.test/",
  "https://%ff.test/",
  "https://a\u00adb.test/",
  "https://allowed.test./",
  "https://a..b/",
  "https://a_b.test/",
  "https://a b.test/",
  "https://a<b.test/",
  "https://a%00b.test/",
  // hyphen edges
  "https://a-.test/",
  "https://a-\uff0etest/",
  "https://-a.test/",
  "https://ab--c.test/",
  "https://-.test/",
  // ports
  "https://allowed.test:443/",
  "http://allowed.test:80/",
  "http://allowed.test:0443/",
  "https://allowed.test:65535/",
  "https://allowed.test:65536/",
  "https://allowed.test:99999/",
  "https://allowed.test:/",
  "https://allowed.test:8a/",
  "ftp://allowed.test:21/",
  "ws://allowed.test:443/",
  "sc://h:99/",
  // IPv4 number forms
  "http://127.0.0.1/",
  "http://0x7f.1/",
  "http://2130706433/",
  "http://017700000001/",
  "http://0x7F000001./",
  "http://127.1/",
  "http://1.2.3.4.5/",
  "http://256.0.0.1/",
  "http://1.2.3.256/",
  "http://4294967296/",
  "http://0x/",
  "http://1.09/",
  "http://a.b.c.09/",
  "http://09.com/",
  // IPv6
  "http://[::1]/",
  "http://[0:0:0:0:0:0:0:1]:8080/",
  "http://[2001:DB8::1:0:0:1]/",
  "http://[::ffff:192.168.0.1]/",
  "http://[1:0:0:2:0:0:0:3]/",
  "http://[::1/",
  "http://[:1]/",
  "http://[1::2::3]/",
  "http://[::1.2.3.256]/",
  "sc://[::1]/",
  // dot segments, plain and %2e spellings
  "https://allowed.test/a/./b/../c",
  "https://allowed.test/a/%2e/b/%2E%2e/c",
  "https://allowed.test/a/.%2e",
  "https://allowed.test/../../x",
  "https://allowed.test/a/..",
  "https://allowed.test/a/%2e%2",
  "https://allowed.test/%2e%2e%2fx",
  "sc://h/a/../b",
  "sc:/a/../b",
  "sc:/.//p",
  // path, query and fragment encoding
  "https://allowed.test/\u00e4?\u00e4#\u00e4",
  "https://allowed.test/{}`^|\"<>?'\"<>`#\"<>` ",
  "sc://h/p?'#x",
  "https://allowed.test?x",
  "https://allowed.test#x",
  // opaque and other schemes
  "mailto:a@b.test",
  "sc:a b ?x",
  "javascript:alert(1)",
  "data:text/plain,hi",
  "sc://",
  "sc:",
  "sc://a%zz/",
  "sc://\u00e4/",
  "sc://a:b@c/",
  "x-y.z+1://h/",
  // file URLs
  "file:///etc/passwd",
  "file://localhost/etc/x",
  "file://host/share",
  "file:C|/a/..",
  "file://C:/x",
  "file:\\\\h\\p",
  // no scheme, empty hosts and other failures
  "",
  "hello",
  "allowed.test/x",
  "//allowed.test/",
  "1http://x/",
  "https://",
  "https:///",
  "http://:80/",
  "https://allowed.test:8443:1/",
];

const rows = inputs.map((input) => {
  try {
    const u = new URL(input);
    return { input, protocol: u.protocol, hostname: u.hostname, port: u.port, pathname: u.pathname, href: u.href };
  } catch {
    return { input, failure: true };
  }
});
const text = "[\n" + rows.map((r) => "  " + JSON.stringify(r)).join(",\n") + "\n]\n";
if (process.argv.includes("--stdout")) {
  process.stdout.write(text);
} else {
  writeFileSync(fileURLToPath(new URL("../unit/url_cases.json", import.meta.url)), text);
}
