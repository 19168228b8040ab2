#include <gtest/gtest.h>

#include <filesystem>

#include "main/app.h"
#include "main/flags.h"

using namespace marvane;

TEST(Flags, SyntaxForms) {
  struct Case {
    std::vector<std::string> args;
    int port;
    std::string dataDir;
    bool demo, noOpen;
    size_t rest;
  } cases[] = {
      {{"-port=0"}, 0, "", false, false, 0},
      {{"--port=8080"}, 8080, "", false, false, 0},
      {{"--port", "81"}, 81, "", false, false, 0},
      {{"-data-dir", "/x y"}, 0, "/x y", false, false, 0},
      {{"--data-dir=/a=b"}, 0, "/a=b", false, false, 0},
      {{"--demo"}, 0, "", true, false, 0},
      {{"--demo=false"}, 0, "", false, false, 0},
      {{"-demo=true", "--no-open"}, 0, "", true, true, 0},
      {{"--background"}, 0, "", false, true, 0},  // implies no-open
      {{"--demo", "extra", "--port=9"}, 0, "", true, false, 2},  // stops at the first non-flag
      {{"--", "--demo"}, 0, "", false, false, 1},
      {{"--engine-log"}, 0, "", false, false, 0},
  };
  for (const auto& c : cases) {
    Flags f;
    auto r = parseFlags(c.args, f);
    ASSERT_EQ(r.kind, ParseOutcome::kOk) << c.args[0] << " " << r.error;
    EXPECT_EQ(f.port, c.port);
    EXPECT_EQ(f.dataDir, c.dataDir);
    EXPECT_EQ(f.demo, c.demo);
    EXPECT_EQ(f.noOpen, c.noOpen);
    EXPECT_EQ(r.rest.size(), c.rest);
  }
}

TEST(Flags, ErrorsAndHelp) {
  struct Case { std::vector<std::string> args; ParseOutcome::Kind kind; } cases[] = {
      {{"--nope"}, ParseOutcome::kBad},      {{"--port"}, ParseOutcome::kBad},
      {{"--port=abc"}, ParseOutcome::kBad},  {{"--demo=yes"}, ParseOutcome::kBad},
      {{"---port=1"}, ParseOutcome::kBad},   {{"-h"}, ParseOutcome::kHelp},
      {{"-help"}, ParseOutcome::kHelp},      {{"--help"}, ParseOutcome::kHelp},
  };
  for (const auto& c : cases) {
    Flags f;
    EXPECT_EQ(parseFlags(c.args, f).kind, c.kind) << c.args[0];
  }
}

TEST(Flags, PortMustBeATcpPort) {
  struct Case {
    std::string arg;
    bool ok;
    int port;
    std::string error;
  } cases[] = {
      {"--port=0", true, 0, ""},
      {"--port=65535", true, 65535, ""},
      {"--port=65536", false, 0, "invalid value \"65536\" for flag -port: value out of range"},
      {"--port=70000", false, 0, "invalid value \"70000\" for flag -port: value out of range"},
      {"--port=-1", false, 0, "invalid value \"-1\" for flag -port: value out of range"},
      {"--port=99999999999999999999", false, 0,
       "invalid value \"99999999999999999999\" for flag -port: value out of range"},
      {"--port=8o", false, 0, "invalid value \"8o\" for flag -port: parse error"},
  };
  for (const auto& c : cases) {
    Flags f;
    auto r = parseFlags({c.arg}, f);
    EXPECT_EQ(r.kind, c.ok ? ParseOutcome::kOk : ParseOutcome::kBad) << c.arg;
    EXPECT_EQ(r.error, c.error) << c.arg;
    EXPECT_EQ(f.port, c.port) << c.arg;
  }
}

// POSIX paths: Windows adds a drive and backslashes (absolutePath there is checked in win32_platform_test).
#ifndef _WIN32
TEST(Flags, RelativeFoldersBecomeAbsolute) {
  const std::string cwd = std::filesystem::current_path().string();
  Flags f;
  f.engineDir = "bin/sim";
  f.dataDir = "./run/../dados";
  makePathsAbsolute(f);
  EXPECT_EQ(f.engineDir, cwd + "/bin/sim");
  EXPECT_EQ(f.dataDir, cwd + "/dados");
  Flags g;
  g.dataDir = "/abs/x";
  makePathsAbsolute(g);
  EXPECT_EQ(g.engineDir, "");  // unset stays unset: the engine is looked for elsewhere
  EXPECT_EQ(g.dataDir, "/abs/x");
}
#endif

TEST(Flags, UsageListsEveryFlagWithItsHelp) {
  std::string u = flagUsage();
  for (const char* text :
       {"pasta do stravo-engine", "pasta de dados (padrão: %LOCALAPPDATA%\\TOVRA ou ~/.local/share/tovra)",
        "porta HTTP local (0 = livre)", "inicia o motor com o console simulado (--mock)",
        "sem motor: estado falso para testar a interface", "URL do servidor de busca do ID da conta PSN (padrão:",
        "não abre a janela da interface", "não encerra quando a interface é fechada",
        "grava o log do motor em <data-dir>/engine.log",
        "aberto pela atualização: espera a versão anterior fechar e reaproveita a janela",
        "não envia os logs ao servidor (só para testes)",
        "aberto com o Windows: fica só nos ícones ocultos, sem abrir a janela"})
    EXPECT_NE(u.find(text), std::string::npos) << text;
}

// Sets variables with POSIX setenv, which mingw's runtime lacks.
#ifndef _WIN32
TEST(DataFolder, Rule) {
  Flags f;
  f.dataDir = "/explicit";
  EXPECT_EQ(dataFolder(f), "/explicit");
  f.dataDir.clear();
  setenv("LOCALAPPDATA", "/win", 1);
  EXPECT_EQ(dataFolder(f), "/win/TOVRA");
  unsetenv("LOCALAPPDATA");
  setenv("XDG_DATA_HOME", "/xdg", 1);
  EXPECT_EQ(dataFolder(f), "/xdg/tovra");
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(dataFolder(f), "/home/u/.local/share/tovra");
}
#endif
