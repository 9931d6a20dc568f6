#include "demo/platform_api.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <initializer_list>
#include <optional>
#include <vector>

#include "common/json_string.h"
#include "demo/query.h"

namespace tessivane::demo {
namespace http = boost::beast::http;
namespace {

// The reply format of both platforms: {"code":…,"message":…} and, on success, "data".
struct Reply {
  http::status status = http::status::ok;
  int code = 200;
  std::string message = "success";
  std::string data;  // a JSON object, or empty
};

Reply Failure(http::status status, int code, std::string message) {
  return {status, code, std::move(message), {}};
}

// Every JSON answer of the device, refusals of the connection included.
HttpResponse JsonResponse(const Reply& reply, unsigned version) {
  HttpResponse response{reply.status, version};
  response.set(http::field::content_type, "application/json; charset=utf-8");
  response.body() =
      "{\"code\":" + std::to_string(reply.code) + ",\"message\":" + JsonString(reply.message);
  if (!reply.data.empty()) response.body() += ",\"data\":" + reply.data;
  response.body() += "}";
  return response;
}

void SetCommonHeaders(HttpResponse& response) {
  response.set(http::field::server, "tessivane-demo");
  response.set(http::field::cache_control, "no-store");
}

// A credential a platform's lookup asks for, and the account's value it must match.
struct Credential {
  std::string_view parameter;
  std::string DeviceAccount::*expected;
};

// What each platform's lookup asks for and hands out.
struct Platform {
  std::string_view lookupPath;
  std::string_view brokerPath;
  std::initializer_list<Credential> credentials;  // asked for in this order, before "uuid"
  std::string_view wrongCredentials;              // the refusal when any of them does not match
  bool handsOutStompLogin;                        // "clientid" and "token" for the STOMP CONNECT
};

const Platform kPlatforms[] = {
    {kKelmiraLookupPath,
     kKelmiraBrokerPath,
     {{"token", &DeviceAccount::userToken}},
     "用户令牌无效",
     false},
    {kOrvessaLookupPath,
     kOrvessaBrokerPath,
     {{"app_id", &DeviceAccount::appId}, {"app_secret", &DeviceAccount::appSecret}},
     "App ID或App Secret无效",
     true},
};

// The first of the parameters that the query lacks or leaves empty: the credentials, then "uuid".
std::optional<std::string_view> MissingParameter(const QueryParameters& query,
                                                 const Platform& platform) {
  std::vector<std::string_view> names;
  for (const Credential& credential : platform.credentials) names.push_back(credential.parameter);
  names.push_back("uuid");
  for (std::string_view name : names) {
    auto found = query.find(name);
    if (found == query.end() || found->second.empty()) return name;
  }
  return std::nullopt;
}

Reply Lookup(const Platform& platform, const QueryParameters& query, const DeviceAccount& account,
             std::string_view brokerOrigin) {
  if (auto missing = MissingParameter(query, platform)) {
    return Failure(http::status::ok, 400, "缺少参数：" + std::string(*missing));
  }
  // Every credential is compared, so that the time taken tells nothing about which one failed.
  bool matches = true;
  for (const Credential& credential : platform.credentials) {
    matches &=
        CredentialMatches(query.find(credential.parameter)->second, account.*credential.expected);
  }
  if (!matches) return Failure(http::status::ok, 401, std::string(platform.wrongCredentials));
  if (query.find("uuid")->second != account.uuid) {
    return Failure(http::status::ok, 404, "设备不存在");
  }
  Reply reply;
  reply.data =
      "{\"websocket\":" + JsonString(std::string(brokerOrigin) + std::string(platform.brokerPath)) +
      ",\"topic\":" + JsonString(DeviceTopic(account.uuid));
  if (platform.handsOutStompLogin) {
    reply.data += ",\"clientid\":" + JsonString(DeviceClientId(account.uuid)) +
                  ",\"token\":" + JsonString(account.stompToken);
  }
  reply.data += "}";
  return reply;
}

Reply Route(const HttpRequest& request, const DeviceAccount& account,
            std::string_view brokerOrigin) {
  RequestTarget target = SplitTarget(request.target());
  const Platform* lookup = nullptr;
  bool broker = false;
  for (const Platform& platform : kPlatforms) {
    if (target.path == platform.lookupPath) lookup = &platform;
    broker = broker || target.path == platform.brokerPath;
  }
  if (!lookup && !broker) return Failure(http::status::not_found, 404, "接口不存在");
  if (request.method() != http::verb::get) {
    return Failure(http::status::method_not_allowed, 405, "不支持的请求方法");
  }
  if (broker) return Failure(http::status::upgrade_required, 426, "请通过WebSocket连接此地址");
  auto query = ParseQuery(target.query);
  if (!query) return Failure(http::status::bad_request, 400, "请求参数格式错误");
  return Lookup(*lookup, *query, account, brokerOrigin);
}

void AllowLoopbackOrigin(const HttpRequest& request, HttpResponse& response) {
  response.set(http::field::vary, "Origin");
  auto origin = request.find(http::field::origin);
  if (origin == request.end() || !IsLoopbackOrigin(origin->value())) return;
  response.set(http::field::access_control_allow_origin, origin->value());
}

// The preflight answer; the page's own lookup is a simple request and needs none, but a
// client that adds a header still gets a clear answer.
HttpResponse AnswerPreflight(const HttpRequest& request) {
  HttpResponse response{http::status::no_content, request.version()};
  response.set(http::field::access_control_allow_methods, "GET");
  response.set(http::field::access_control_allow_headers, "Accept, Content-Type");
  response.set(http::field::access_control_max_age, "600");
  return response;
}

}  // namespace

HttpResponse AnswerApiRequest(const HttpRequest& request, const DeviceAccount& account,
                              std::string_view brokerOrigin) {
  HttpResponse response;
  if (request.method() == http::verb::options) {
    response = AnswerPreflight(request);
  } else {
    const Reply reply = Route(request, account, brokerOrigin);
    response = JsonResponse(reply, request.version());
    if (reply.status == http::status::method_not_allowed)
      response.set(http::field::allow, "GET, OPTIONS");
  }
  SetCommonHeaders(response);
  AllowLoopbackOrigin(request, response);
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  return response;
}

HttpResponse JsonRefusal(http::status status, int code, std::string_view message) {
  HttpResponse response = JsonResponse(Failure(status, code, std::string(message)), 11);
  SetCommonHeaders(response);
  response.keep_alive(false);
  response.prepare_payload();
  return response;
}

bool IsLoopbackOrigin(std::string_view origin) {
  constexpr std::string_view kScheme = "http://";
  if (!origin.starts_with(kScheme)) return false;
  std::string_view rest = origin.substr(kScheme.size());
  std::string_view port;
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (rest == host) return true;
    if (rest.starts_with(host) && rest.size() > host.size() && rest[host.size()] == ':') {
      port = rest.substr(host.size() + 1);
      break;
    }
  }
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return std::stoul(std::string(port)) <= 65535;
}

}  // namespace tessivane::demo
