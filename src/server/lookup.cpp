#include <nlohmann/json.hpp>

#include "base/http_client.h"
#include "base/service.h"
#include "base/text.h"
#include "server/api.h"

namespace marvane::api {

using nlohmann::json;

Result<std::string> lookupAccount(std::string_view base, std::string_view onlineId) {
  const ApiError unsupported =
      errf(501, "NOT_SUPPORTED", "A busca automática não está disponível. Cole o ID da conta (12 caracteres, termina com =).");
  if (base.empty()) return fail(unsupported);
  std::string id(trimSpace(onlineId));
  // 3 to 16 characters: a letter, then letters, digits, "_" or "-".
  bool validId = id.size() >= 3 && id.size() <= 16 && isAsciiAlpha(id[0]) &&
                 allBytes(std::string_view(id).substr(1), [](char c) { return isAsciiAlnum(c) || c == '_' || c == '-'; });
  if (!validId)
    return fail(errf(400, "INVALID_ONLINE_ID",
                     "Esse não parece um nome de usuário da PSN (3 a 16 letras, números, - ou _)."));
  HttpRequest req;
  req.method = "POST";
  req.url = service::join(base, service::kAccountLookup);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = json{{"online_id", id}}.dump();
  req.timeout = std::chrono::seconds(20);
  req.maxBytes = 16384;
  auto resp = httpRequest(req);
  if (!resp)
    return fail(errf(503, "LOOKUP_UNAVAILABLE",
                     "Não consegui falar com o servidor de busca. Confira a internet ou cole o ID da conta."));
  std::string account, errMessage;
  json v = json::parse(resp->body, nullptr, false);
  if (v.is_object()) {
    if (auto it = v.find("account_id"); it != v.end() && it->is_string()) account = it->get<std::string>();
    if (auto e = v.find("error"); e != v.end() && e->is_object())
      if (auto m = e->find("message"); m != e->end() && m->is_string()) errMessage = m->get<std::string>();
  }
  // 11 base64 characters and the padding "=".
  bool validAccount = account.size() == 12 && account.back() == '=' &&
                      allBytes(std::string_view(account).substr(0, 11), [](char c) { return isAsciiAlnum(c) || c == '+' || c == '/'; });
  int status = resp->status;
  if (status == 200 && validAccount) return account;
  if (status == 501) return fail(unsupported);
  if (status == 404)
    return fail(errf(404, "ACCOUNT_NOT_FOUND",
                     "Não achei essa conta. Confira o nome de usuário e se o perfil aparece na busca da PSN."));
  if (status == 429)
    return fail(errf(429, "RATE_LIMITED", "Muitas buscas em pouco tempo. Espere um minuto e tente de novo."));
  // A reply below 400 is never written as an error status: it falls to "unavailable".
  if (status >= 400 && status < 500 && !errMessage.empty()) return fail(errf(status, "LOOKUP_FAILED", errMessage));
  return fail(errf(503, "LOOKUP_UNAVAILABLE",
                   "A busca automática está fora do ar agora. Tente de novo ou cole o ID da conta."));
}

}  // namespace marvane::api
