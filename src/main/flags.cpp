#include "main/flags.h"

#include <fmt/format.h>

#include <charconv>
#include <functional>

#include "base/service.h"
#include "platform/files.h"

namespace marvane {
namespace {

struct Def {
  const char* name;
  const char* type;  // "string", "int" or "" for booleans
  std::string help;
  std::string defValue;
  // Sets the value; empty on success, else why it was refused ("parse error", "value out of range").
  std::function<std::string(Flags&, const std::string&)> set;
};

bool parseBool(const std::string& v, bool& out) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") { out = true; return true; }
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") { out = false; return true; }
  return false;
}

std::function<std::string(Flags&, const std::string&)> boolSetter(bool Flags::*field) {
  return [field](Flags& f, const std::string& v) { return parseBool(v, f.*field) ? "" : "parse error"; };
}
std::function<std::string(Flags&, const std::string&)> textSetter(std::string Flags::*field) {
  return [field](Flags& f, const std::string& v) {
    f.*field = v;
    return "";
  };
}

const std::vector<Def>& defs() {
  static const std::vector<Def> list = {
      {"after-update", "", "aberto pela atualização: espera a versão anterior fechar e reaproveita a janela", "",
       boolSetter(&Flags::afterUpdate)},
      {"background", "", "aberto com o Windows: fica só nos ícones ocultos, sem abrir a janela", "",
       boolSetter(&Flags::background)},
      {"data-dir", "string", "pasta de dados (padrão: %LOCALAPPDATA%\\TOVRA ou ~/.local/share/tovra)", "",
       textSetter(&Flags::dataDir)},
      {"demo", "", "sem motor: estado falso para testar a interface", "", boolSetter(&Flags::demo)},
      {"engine-dir", "string", "pasta do stravo-engine", "", textSetter(&Flags::engineDir)},
      {"engine-log", "", "grava o log do motor em <data-dir>/engine.log", "", boolSetter(&Flags::engineLog)},
      {"lookup-server", "string",
       fmt::format("URL do servidor de busca do ID da conta PSN (padrão: servidor.txt ao lado do executável, senão {})",
                   service::baseUrl()),
       "", textSetter(&Flags::lookupServer)},
      {"mock", "", "inicia o motor com o console simulado (--mock)", "", boolSetter(&Flags::mock)},
      {"no-open", "", "não abre a janela da interface", "", boolSetter(&Flags::noOpen)},
      {"no-remote-log", "", "não envia os logs ao servidor (só para testes)", "", boolSetter(&Flags::noRemoteLog)},
      {"port", "int", "porta HTTP local (0 = livre)", "",
       [](Flags& f, const std::string& v) -> std::string {
         long long n = 0;
         auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
         if (ec == std::errc::result_out_of_range) return "value out of range";
         if (ec != std::errc() || p != v.data() + v.size()) return "parse error";
         // A TCP port: anything else would be cut down to 16 bits by the system and bind another port.
         if (n < 0 || n > 65535) return "value out of range";
         f.port = static_cast<int>(n);
         return "";
       }},
      {"stay", "", "não encerra quando a interface é fechada", "", boolSetter(&Flags::stay)},
  };
  return list;
}

const Def* find(const std::string& name) {
  for (const auto& d : defs())
    if (name == d.name) return &d;
  return nullptr;
}

}  // namespace

std::string flagUsage() {
  std::string out = "Usage of marvane:\n";
  for (const auto& d : defs()) {
    out += fmt::format("  -{}", d.name);
    if (*d.type) out += fmt::format(" {}", d.type);
    out += fmt::format("\n    \t{}\n", d.help);
  }
  return out;
}

ParseOutcome parseFlags(const std::vector<std::string>& args, Flags& out) {
  ParseOutcome r;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) {  // "--" ends the flags
      ++i;
      break;
    }
    std::string body = a.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      r.kind = ParseOutcome::kBad;
      r.error = "bad flag syntax: " + a;
      return r;
    }
    std::string name = body, value;
    bool hasValue = false;
    if (auto eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      hasValue = true;
    }
    const Def* d = find(name);
    if (!d) {
      if (name == "h" || name == "help") {
        r.kind = ParseOutcome::kHelp;
        return r;
      }
      r.kind = ParseOutcome::kBad;
      r.error = "flag provided but not defined: -" + name;
      return r;
    }
    if (!*d->type) {  // boolean
      if (!hasValue) value = "true";
      if (auto why = d->set(out, value); !why.empty()) {
        r.kind = ParseOutcome::kBad;
        r.error = fmt::format("invalid boolean value \"{}\" for -{}: {}", value, name, why);
        return r;
      }
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        r.kind = ParseOutcome::kBad;
        r.error = "flag needs an argument: -" + name;
        return r;
      }
      value = args[++i];
    }
    if (auto why = d->set(out, value); !why.empty()) {
      r.kind = ParseOutcome::kBad;
      r.error = fmt::format("invalid value \"{}\" for flag -{}: {}", value, name, why);
      return r;
    }
  }
  r.rest.assign(args.begin() + static_cast<long>(i), args.end());
  if (out.background) out.noOpen = true;
  return r;
}

void makePathsAbsolute(Flags& f) {
  f.engineDir = platform::absolutePath(f.engineDir);
  f.dataDir = platform::absolutePath(f.dataDir);
}

}  // namespace marvane
