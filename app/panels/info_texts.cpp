#include "app/panels/info_texts.h"

#include <cctype>
#include <cstdlib>

void RemoveWordStartingWith(std::string& text, const std::string& prefix) {
  if (text.empty() || prefix.empty()) return;
  const size_t at = text.find(prefix);
  if (at == std::string::npos) return;
  const size_t blank = text.find(' ', at);
  text = text.substr(0, at) + (blank == std::string::npos ? std::string() : text.substr(blank));
}

namespace {

// The next component "<digits>...." up to and including its '.', as a number.
long NextComponent(const std::string& text, size_t* pos) {
  const size_t dot = text.find('.', *pos);
  const size_t end = dot == std::string::npos ? text.size() : dot + 1;
  const std::string component = text.substr(*pos, end - *pos);
  *pos = end;
  return std::strtol(component.c_str(), nullptr, 10);
}

}  // namespace

const std::string& HigherVersionText(const std::string& first, const std::string& second) {
  size_t a = 0, b = 0;
  while (a < first.size()) {
    const long x = NextComponent(first, &a);
    const long y = NextComponent(second, &b);
    if (x > y) return first;
    if (x < y) return second;
  }
  return second;
}

std::string WebLinkText(const std::string& address) {
  static const std::string kHttp = "http://";
  const size_t at = address.find(kHttp);
  return at == std::string::npos ? address : address.substr(at + kHttp.size());
}

std::string WebLinkTarget(const std::string& text) {
  static const std::string kHttps = "https://";
  const bool secure = text.compare(0, kHttps.size(), kHttps) == 0;
  const std::string rest = secure ? text.substr(kHttps.size()) : text;
  const size_t hostEnd = rest.find_first_of("/?#");
  const std::string host = rest.substr(0, hostEnd);
  if (host.empty()) return "";
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':') return "";
  }
  for (char c : rest) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7F || c == '"' || c == '\\' || c == '<' || c == '>' || c == '|') return "";
  }
  return (secure ? kHttps : std::string("http://")) + rest;
}

int LogoLeft(int imageWidth) {
  constexpr int kColumnLeft = 6, kColumnWidth = 108;
  return imageWidth < kColumnWidth ? kColumnLeft + (kColumnWidth - imageWidth) / 2 : kColumnLeft;
}
