// ktr keygen NAME: an Ed25519 key pair for signed manifests. NAME.key (the
// secret half, readable by its owner alone) is never printed; NAME.pub is
// what a receiver is given to check a signature (`ktr verify --key`).
#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "manifest/manifest.h"

namespace ktr::cli {

void RegisterKeygen(CLI::App& app, int& exitCode) {
    auto name = std::make_shared<std::string>();
    auto* cmd = app.add_subcommand("keygen", "Make an Ed25519 key pair NAME.key and NAME.pub for signed manifests");
    cmd->add_option("NAME", *name, "the key files' name without .key and .pub")->required()->type_name("FILE");
    cmd->callback([name, &exitCode] {
        std::string why;
        if (!GenerateKeyPair(*name, &why)) {
            std::fprintf(stderr, "ktr: %s\n", why.c_str());
            exitCode = 1;
            return;
        }
        std::printf("%s.key: the secret key (mode 0600; keep it to yourself)\n%s.pub: the public key, for "
                    "`ktr verify --key`\n",
                    name->c_str(), name->c_str());
        exitCode = 0;
    });
}

}  // namespace ktr::cli
