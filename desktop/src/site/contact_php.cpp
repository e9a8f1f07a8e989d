// The mail script written beside the page. The web host runs it as PHP; the page's contact
// form and share dialog post to it and read {"ok": true|false}.
#include <fmt/format.h>

#include "site/build_steps.h"

namespace site {

namespace {

// A PHP single-quoted literal holding the text exactly: only backslash and apostrophe are
// special inside one.
std::string php_literal(std::string_view text) {
  std::string literal = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') literal += '\\';
    literal += c;
  }
  literal += '\'';
  return literal;
}

// After the three assignments. A shared link must point at the site itself: at the host of
// the site's address when one is set, else at the host the request came to; ports are left
// out on both sides, as is a leading "www.".
constexpr std::string_view kScript = R"PHP(
if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST') {
    http_response_code(405);
    exit;
}

function bc_field($name) {
    return trim((string)($_POST[$name] ?? ''));
}

function bc_one_line($text) {
    return str_replace(array("\r", "\n"), ' ', $text);
}

function bc_bare_host($host) {
    $host = strtolower((string)$host);
    if (preg_match('/^\[[^\]]*\]/', $host, $m)) {
        $host = $m[0];
    } else {
        $host = preg_replace('/:.*$/', '', $host);
    }
    return preg_replace('/^www\./', '', $host);
}

$requestHost = (string)($_SERVER['HTTP_HOST'] ?? '');
$host = preg_replace('/[^A-Za-z0-9.\-]/', '', preg_replace('/:[0-9]*$/', '', $requestHost));
if ($host === '') {
    $host = 'site';
}
$from = 'From: website@' . $host;
$ownHost = bc_bare_host($siteHost !== '' ? $siteHost : $requestHost);

$ok = false;
if (bc_field('kind') === 'share') {
    $recipient = bc_field('to');
    $msg = bc_field('msg');
    $url = bc_field('url');
    $cap = bc_field('cap');
    $linkHost = parse_url($url, PHP_URL_HOST);
    $linkPasses = filter_var($url, FILTER_VALIDATE_URL) !== false
        && stripos($url, 'http') === 0
        && is_string($linkHost)
        && $ownHost !== ''
        && bc_bare_host($linkHost) === $ownHost;
    if (filter_var($recipient, FILTER_VALIDATE_EMAIL) !== false && $linkPasses
        && strlen($msg) < 2000 && strlen($cap) < 2000) {
        $body = '';
        if ($msg !== '') {
            $body .= $msg . "\n\n";
        }
        if ($cap !== '') {
            $body .= $cap . "\n\n";
        }
        $body .= $url . "\n\n--\nShared via " . $site;
        $ok = mail($recipient, 'Photo from ' . bc_one_line($site), $body,
                   $from . "\r\nReply-To: " . $to);
    }
} else {
    $name = bc_field('name');
    $email = bc_field('email');
    $message = bc_field('message');
    if ($name !== '' && $message !== '' && filter_var($email, FILTER_VALIDATE_EMAIL) !== false
        && strlen($message) < 10000) {
        $body = $message . "\n\nFrom: " . $name . ' <' . $email . '>';
        $ok = mail($to, 'Website enquiry from ' . bc_one_line($name), $body,
                   $from . "\r\nReply-To: " . $email);
    }
}

header('Content-Type: application/json');
echo json_encode(array('ok' => (bool)$ok));
)PHP";

}  // namespace

std::string contact_php(std::string_view contact_email, std::string_view site_title,
                        std::string_view site_url) {
  return fmt::format("<?php\n$to = {};\n$site = {};\n$siteHost = {};\n{}",
                     php_literal(contact_email), php_literal(site_title),
                     php_literal(site_host(site_url)), kScript);
}

}  // namespace site
