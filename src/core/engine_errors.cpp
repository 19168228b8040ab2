/*
 * Turns engine error codes into the Portuguese text the user reads, with one table for the xbox
 * platform and one for the other platform, and converts any Error into an ApiError. Both tables
 * are function-local statics, built on first use and only read afterwards. The three sign-in codes
 * are copied from the xbox table into psTable, so they read the same on either platform. toApi
 * checks the xbox table first when the caller's platform is xbox, then psTable, then uses a
 * generic text; hotkeyErr builds the message for a global shortcut that another program holds.
 */
#include "core/engine_errors.h"

#include <fmt/format.h>

#include <map>

namespace marvane {
namespace {

using Table = std::map<std::string, std::string, std::less<>>;

// The transparent comparator std::less<> lets find take any string-like key without building a
// temporary std::string; C++ guarantees the static is initialised once, even with concurrent first
// calls.
const Table& xboxTable() {
  static const Table t = {
      {"DISCOVERY_NONE",
       "Nenhum Xbox encontrado. Confira se o Xbox está ligado, na mesma rede do PC, com os Recursos remotos ativados e "
       "com a mesma conta Microsoft em que você entrou."},
      {"IDENTITY_REQUIRED", "Entre com a sua conta Microsoft (a mesma do Xbox) antes de conectar."},
      {"AUTH_REJECTED", "A Microsoft recusou o login salvo. Entre com a conta Microsoft de novo."},
      {"NETWORK_TIMEOUT",
       "O Xbox não respondeu. Confira a rede e se o Xbox está ligado (ou no modo de energia que permite ligar à "
       "distância)."},
      {"SESSION_REJECTED",
       "O Xbox recusou a conexão. Confira se os Recursos remotos estão ativados e se ninguém mais está jogando à "
       "distância nele."},
      {"CONSOLE_NOT_STREAMING", "O Xbox não começou a transmitir. Confira os Recursos remotos e tente de novo."},
      {"CONSOLE_LOGIN_REQUIRED", "Entre com a sua conta no Xbox primeiro."},
      {"CAPTURE_LOST",
       "O componente do Xbox parou de responder. Tente de novo; se continuar, feche e abra o aplicativo."},
      {"BACKEND_DISABLED",
       "O suporte ao Xbox não está completo neste computador: falta a pasta xbox-runtime ao lado do motor."},
      {"XBOX_AUTH_REQUIRED", "Entre com a sua conta Microsoft (a mesma do Xbox) para continuar."},
      {"XBOX_TOKEN_EXPIRED", "O login da conta Microsoft venceu. Entre de novo."},
      {"XBOX_SERVICE_CHANGED", "O serviço do Xbox mudou e este motor não conseguiu se conectar. Atualize o aplicativo."},
  };
  return t;
}

// Built by an immediately invoked lambda so the copy from xboxTable happens once; at() throws
// std::out_of_range if any of the three copied codes is missing from the xbox table, and emplace
// never overwrites an entry psTable already has.
const Table& psTable() {
  static const Table t = [] {
    Table t = {
        {"DISCOVERY_NONE",
         "Nenhum console encontrado. Confira se o PS5 está ligado e na mesma rede do PC, ou digite o IP dele."},
        {"PAIRING_EXPIRED", "O código expirou. Gere um novo código no PS5 e tente de novo."},
        {"PAIRING_DECLINED", "O PS5 recusou o código. Confira os 8 números e o ID da conta PSN."},
        {"IDENTITY_REQUIRED",
         "O ID da conta PSN não foi aceito. Ele não é o nome de usuário: é um código de 12 caracteres que termina com "
         "=."},
        {"AUTH_REJECTED", "O PS5 não reconheceu este PC. Pareie de novo."},
        {"SESSION_BUSY", "O motor está ocupado com outra ação. Tente de novo em instantes."},
        {"PROTOCOL_UNSUPPORTED", "Esta versão do motor não tem essa função."},
        {"NETWORK_TIMEOUT", "O console não respondeu. Confira a rede e se o PS5 está ligado ou em modo repouso."},
        {"INPUT_DEVICE_REMOVED", "O mouse ou o teclado foi desconectado."},
        {"INPUT_DEVICE_CONFLICT", "Outro programa está usando o mouse ou o teclado."},
        {"CAPTURE_LOST", "O controle foi desligado porque a janela do jogo perdeu o foco."},
        {"MEDIA_UNSUPPORTED", "Este PC não consegue mostrar o vídeo do console nesta configuração."},
        {"DECODER_FAILURE", "Falha ao decodificar o vídeo. Tente uma resolução menor."},
        {"AUDIO_DEVICE_LOST", "A saída de áudio do PC foi perdida."},
        {"PROFILE_INVALID", "O perfil de teclas é inválido."},
        {"PROFILE_CONFLICT", "Não dá para trocar o perfil com o controle ligado."},
        {"BACKEND_DISABLED", "Este motor não tem suporte a esse console."},
        {"UNAUTHORIZED_CLIENT", "O motor recusou a conexão do aplicativo."},
        {"CONSOLE_NOT_STREAMING", "O console não está transmitindo."},
        {"SESSION_REJECTED",
         "O PS5 recusou a conexão. Confira se o Remote Play está ativado e se ninguém mais está conectado."},
        {"CONSOLE_PASSCODE_REQUIRED", "O PS5 pediu o código de acesso da conta (4 dígitos)."},
        {"CONSOLE_PASSCODE_INCORRECT", "Código de acesso incorreto."},
        {"CONSOLE_LOGIN_REQUIRED", "Entre com a sua conta no PS5 primeiro."},
        {"INPUT_PERMISSION_MISSING", "O sistema não deu permissão para ler mouse e teclado."},
        {"INTERNAL", "Erro interno do motor."},
    };
    // The Xbox sign-in codes read the same on both platforms.
    for (const char* code : {"XBOX_AUTH_REQUIRED", "XBOX_TOKEN_EXPIRED", "XBOX_SERVICE_CHANGED"})
      t.emplace(code, xboxTable().at(code));
    return t;
  }();
  return t;
}

}  // namespace

// Example trace: code "NETWORK_TIMEOUT" with xbox true takes the xbox wording, and with xbox false
// takes the psTable wording; a code in neither table, such as "FOO", keeps "Erro do motor.". An
// ApiError is returned unchanged, before any table is read.
ApiError toApi(const Error& err, bool xbox) {
  if (const ApiError* a = err.as<ApiError>()) return *a;
  if (const EngineError* e = err.as<EngineError>()) {
    std::string text = "Erro do motor.";
    const Table& ps = psTable();
    // The xbox lookup runs whatever the platform, but its result counts only when xbox is true, so
    // a code present in both tables reads the psTable text on the other platform.
    if (auto it = xboxTable().find(e->code); xbox && it != xboxTable().end()) text = it->second;
    else if (auto p = ps.find(e->code); p != ps.end()) text = p->second;
    // Table text "X" and engine message "m" become "X (m)"; an empty engine message still leaves "
    // ()" at the end.
    return errf(e->code == "INTERNAL" ? 502 : 409, e->code, text + " (" + e->message + ")");
  }
  // Errors that are neither ApiError nor EngineError keep their own text under code 502.
  return errf(502, "ENGINE_UNAVAILABLE", err.text());
}

// The key is inserted verbatim inside the parentheses; the rest of the text is fixed.
std::string hotkeyErr(const std::string& key) {
  return fmt::format(
      "Outro programa aberto neste PC está usando uma tecla de atalho de que o TOVRA precisa ({}). Feche programas "
      "com atalhos globais (gravador de tela, overlay de jogo, programa do teclado ou do mouse, outro aplicativo de "
      "Marvane) e clique em Procurar de novo.",
      key);
}

}  // namespace marvane
