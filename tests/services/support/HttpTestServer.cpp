/*
 * Runs a loopback HTTP/1.1 server for tests and builds the certificates it can serve TLS with. The
 * constructor binds an ephemeral port and starts AcceptLoop, which polls the listening socket and
 * starts one Serve thread per connection. Serve reads one request with ReadRequest, asks the
 * handler for a Reply, records the request, wakes WaitForRequests and writes the reply. m_mutex
 * guards the recorded requests, the thread list and the open descriptors. The destructor sets
 * m_stopping, joins the accept thread and shuts down every open socket so blocked connection
 * threads return and can be joined.
 */
#include "services/support/HttpTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace httptest {

// Monotonic seconds with an arbitrary origin; only differences are meaningful, as in request
// arrival stamps and reply delay deadlines.
double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Linear scan in arrival order, so a repeated header yields its first value; an absent header and
// an empty one both give "".
std::string Request::Header(const std::string& name) const {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    return "";
}

// ---- Test certificates ----------------------------------------------------

namespace {

// The context carries the issuer, which the authority key identifier needs. An extension whose
// value cannot be built is skipped without error.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

// Self-signed CA when issuer is null (issuerKey must then be key itself), otherwise a server leaf
// with the given subjectAltName. Version 2 is X.509 v3. Validity runs from one hour ago to one day
// ahead. The caller owns the result.
X509* MakeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, const char* altName,
               long serial) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    X509* signer = issuer ? issuer : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    AddExtension(cert, signer, NID_subject_key_identifier, "hash");
    if (issuer) {
        AddExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
        AddExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        AddExtension(cert, signer, NID_ext_key_usage, "serverAuth");
        AddExtension(cert, signer, NID_subject_alt_name, altName);
    } else {
        AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    // Signing comes last because the signature covers every field and extension set above.
    X509_sign(cert, issuerKey, EVP_sha256());
    return cert;
}

// PEM text of the certificate, written to a memory BIO.
std::string CertPem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // data points into the BIO's buffer, so it is copied before BIO_free.
    std::string pem(data, (size_t)n);
    BIO_free(bio);
    return pem;
}

// Unencrypted PEM of the private key (no cipher, no passphrase).
std::string KeyPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, (size_t)n);
    BIO_free(bio);
    return pem;
}

// Each identity gets a fresh P-256 key; only the two PEM strings outlive this call.
TlsIdentity MakeServerIdentity(X509* ca, EVP_PKEY* caKey, const char* commonName, const char* altName, long serial) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = MakeCert(key, commonName, ca, caKey, altName, serial);
    TlsIdentity identity{CertPem(cert), KeyPem(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return identity;
}

}  // namespace

// Serials 1 to 3 keep the three certificates distinct. The CA key is freed at the end, so nothing
// else can be signed by this CA afterwards.
TestPki MakeTestPki() {
    TestPki pki;
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    X509* ca = MakeCert(caKey, "HTTP test CA", nullptr, caKey, nullptr, 1);
    pki.caPem = CertPem(ca);
    pki.loopback = MakeServerIdentity(ca, caKey, "127.0.0.1", "IP:127.0.0.1", 2);
    pki.otherHost = MakeServerIdentity(ca, caKey, "other.invalid", "DNS:other.invalid", 3);
    X509_free(ca);
    EVP_PKEY_free(caKey);
    return pki;
}

// ---- Server ---------------------------------------------------------------

namespace {

// Parses the identity's PEM back and loads it into a new server context; returns null, freeing the
// context, when either part fails to parse or load.
SSL_CTX* MakeServerContext(const TlsIdentity& identity) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return nullptr;
    BIO* certBio = BIO_new_mem_buf(identity.certPem.data(), (int)identity.certPem.size());
    BIO* keyBio = BIO_new_mem_buf(identity.keyPem.data(), (int)identity.keyPem.size());
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    const bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(certBio);
    BIO_free(keyBio);
    if (!ok) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

// One connection's byte stream, plain or TLS.
struct Stream {
    // -1 after a failed TLS handshake, which makes Serve skip reading.
    int fd;
    SSL* ssl;
    // End of stream and errors both come back as 0, so callers treat any non-positive result as
    // the end.
    long Read(char* buf, size_t n) {
        if (ssl) {
            int r = SSL_read(ssl, buf, (int)n);
            return r > 0 ? r : 0;
        }
        ssize_t r = recv(fd, buf, n, 0);
        return r > 0 ? (long)r : 0;
    }
    // False when the peer went away.
    bool Write(const std::string& bytes) {
        // Loops because one send or SSL_write may take only part of the bytes; MSG_NOSIGNAL keeps
        // the plain path from raising SIGPIPE.
        size_t done = 0;
        while (done < bytes.size()) {
            long r = ssl ? SSL_write(ssl, bytes.data() + done, (int)(bytes.size() - done))
                         : (long)send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (r <= 0) return false;
            done += (size_t)r;
        }
        return true;
    }
};

// Unknown codes get the generic phrase "Status"; the numeric code is still sent as given.
const char* ReasonOf(int status) {
    switch (status) {
        case 200: return "OK";
        case 304: return "Not Modified";
        case 404: return "Not Found";
        default: return "Status";
    }
}

// Reads one request: the head up to the blank line, then Content-Length bytes.
bool ReadRequest(Stream& stream, Request& request) {
    // Bytes past the blank line already read with the head become the start of the body.
    std::string data;
    char buf[4096];
    size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        long n = stream.Read(buf, sizeof buf);
        // The size is checked before appending, so the head may exceed 1 MiB by up to one buffer
        // before the request is refused.
        if (n <= 0 || data.size() > (1u << 20)) return false;
        data.append(buf, (size_t)n);
    }
    // Stamped when the head is complete, before any remaining body is read.
    request.arrival = SteadySeconds();
    const std::string head = data.substr(0, headEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const size_t sp1 = first.find(' ');
    const size_t sp2 = first.find(' ', sp1 + 1);
    // The request line needs two spaces: "GET /a?b HTTP/1.1" gives method "GET" and target "/a?b".
    if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
    request.method = first.substr(0, sp1);
    request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    // Header lines start after the request line; a head with only the request line has none.
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(pos, end - pos);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            // Leading spaces of the value are skipped, trailing ones kept; lines without a colon
            // are dropped.
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            request.headers.emplace_back(line.substr(0, colon), line.substr(v));
        }
        pos = end + 2;
    }
    // A missing or non-numeric Content-Length parses as 0, giving an empty body.
    const size_t length = (size_t)strtoul(request.Header("Content-Length").c_str(), nullptr, 10);
    request.body = data.substr(headEnd + 4);
    while (request.body.size() < length) {
        long n = stream.Read(buf, sizeof buf);
        if (n <= 0) return false;
        request.body.append(buf, (size_t)n);
    }
    // Cuts any bytes read beyond the declared length.
    request.body.resize(std::min(request.body.size(), length));
    return true;
}

}  // namespace

// Every failure returns early with m_port still 0 and no accept thread, which Port() reports.
HttpTestServer::HttpTestServer(Handler handler, const TlsIdentity* tls) : m_handler(std::move(handler)) {
    // TLS replies go out through write(), which raises SIGPIPE when the client
    // has already hung up; the server takes that as a failed write instead of
    // the whole test program ending.
    std::signal(SIGPIPE, SIG_IGN);
    if (tls) {
        m_sslContext = MakeServerContext(*tls);
        if (!m_sslContext) return;
    }
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname then reads it back.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listenFd, 64) != 0 ||
        getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(m_listenFd);
        m_listenFd = -1;
        return;
    }
    m_port = ntohs(addr.sin_port);
    // Started last, once the socket and m_port are ready.
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

// Order matters: joining the accept thread first stops new entries in m_openFds and m_connections,
// the shutdowns then unblock reads in stalled or slow connections, and only then can every
// connection thread be joined.
HttpTestServer::~HttpTestServer() {
    m_stopping.store(true);
    if (m_acceptThread.joinable()) m_acceptThread.join();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (int fd : m_openFds) shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : m_connections) t.join();
    if (m_listenFd >= 0) close(m_listenFd);
    if (m_sslContext) SSL_CTX_free(static_cast<SSL_CTX*>(m_sslContext));
}

// The 20 ms poll timeout bounds how long m_stopping can go unnoticed, since accept would otherwise
// block.
void HttpTestServer::AcceptLoop() {
    while (!m_stopping.load()) {
        pollfd p{m_listenFd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> guard(m_mutex);
        m_openFds.push_back(fd);
        m_connections.emplace_back([this, fd] { Serve(fd); });
    }
}

// A failed handshake is counted and skips the request, but the socket is still closed at the end.
void HttpTestServer::Serve(int fd) {
    Stream stream{fd, nullptr};
    if (m_sslContext) {
        stream.ssl = SSL_new(static_cast<SSL_CTX*>(m_sslContext));
        SSL_set_fd(stream.ssl, fd);
        if (SSL_accept(stream.ssl) != 1) {
            m_failedHandshakes.fetch_add(1);
            ERR_clear_error();
            SSL_free(stream.ssl);
            stream.ssl = nullptr;
            stream.fd = -1;
        }
    }
    Request request;
    if (stream.fd >= 0 && ReadRequest(stream, request)) {
        // Raises m_peak to this count; compare_exchange_weak reloads peak on failure, so the loop
        // ends once another thread has stored a value at least as large.
        const int active = m_active.fetch_add(1) + 1;
        int peak = m_peak.load();
        while (active > peak && !m_peak.compare_exchange_weak(peak, active)) {
        }
        // Runs without the lock and may run on several connection threads at once.
        const Reply reply = m_handler(request);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // Recorded after the handler returns but before the reply is written, so
            // WaitForRequests can return while the reply is still pending.
            m_requests.push_back(request);
        }
        m_arrived.notify_all();
        if (reply.stall) {
            // Until the client closes (or the server stops).
            char buf[256];
            // Reads and discards until the client closes, a read fails or the destructor's
            // shutdown ends the read.
            while (!m_stopping.load() && stream.Read(buf, sizeof buf) > 0) {
            }
        } else {
            // Sleeps in 5 ms steps so a stopping server ends the delay early.
            const double until = SteadySeconds() + reply.delayMs / 1000.0;
            while (!m_stopping.load() && SteadySeconds() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonOf(reply.status) + "\r\n";
            for (const std::string& line : reply.headerLines) out += line + "\r\n";
            out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
            out += reply.body;
            // A non-empty raw replaces the whole reply built above, status line and headers
            // included.
            if (!reply.raw.empty()) out = reply.raw;
            bool sent = stream.Write(out);
            // After the reply, an endless reply keeps writing 64 KiB chunks until a write fails or
            // the server stops.
            const std::string more(65536, 'y');
            while (reply.endless && sent && !m_stopping.load()) sent = stream.Write(more);
        }
        m_active.fetch_sub(1);
    }
    if (stream.ssl) {
        SSL_shutdown(stream.ssl);
        SSL_free(stream.ssl);
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    // The descriptor leaves m_openFds under the lock before it is closed, so the destructor never
    // shuts down a number the system may already have reused.
    m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
    close(fd);
}

// Returns a copy, which stays valid while connection threads keep recording.
std::vector<Request> HttpTestServer::Requests() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_requests;
}

size_t HttpTestServer::RequestCount() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_requests.size();
}

// The predicate covers requests that arrived before the call and spurious wakeups; at the timeout
// it returns the predicate's last result.
bool HttpTestServer::WaitForRequests(size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= n; });
}

}  // namespace httptest
