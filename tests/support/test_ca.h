// A certificate authority made at test time, and server certificates it
// signs, for TLS peers on loopback that no system authority vouches for.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace boost::asio::ssl {
class context;
}

namespace lumisk::test {

class TestCa {
 public:
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The authority's certificate (PEM), to trust as an anchor.
  const std::string& certificate_pem() const;

  // A TLS server context with a certificate for `name` (an IP address or a
  // host name, in the subject and the alternative names) signed by this
  // authority; `self_signed` signs it with its own key instead.
  std::shared_ptr<boost::asio::ssl::context> server_context(const std::string& name, bool self_signed = false) const;
  // The same for a certificate that names all of `names` (the first in the
  // subject), for one server standing in for several hosts.
  std::shared_ptr<boost::asio::ssl::context> server_context(const std::vector<std::string>& names,
                                                            bool self_signed = false) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace lumisk::test
