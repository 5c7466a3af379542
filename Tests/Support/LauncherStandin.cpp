/*
 * Builds a launcher installer in a scratch folder and returns its bytes. The fixture program gets
 * a marker and padding, is wrapped in a Windows Installer package for Epic alone, and is then
 * signed unless the options turn that off. The fixture must have been built beforehand, and Epic
 * also needs wixl.
 */
#include "Support/LauncherStandin.hpp"

#include "Support/CodeSigningRoot.hpp"
#include "Support/TempDir.hpp"

#include <cstdlib>
#include <random>
#include <stdexcept>

namespace kw::test::LauncherStandin {

namespace fs = std::filesystem;

namespace {

fs::path fixture(bool thirtyTwoBit = false) {
    return fs::path(KW_TEST_BINARY_DIR) / "windows-fixtures" / (thirtyTwoBit ? "x86" : "") / "launcher-standin.exe";
}

// Random bytes: the package's cabinet must not compress the padding away.
std::string padded(std::string program, const std::string& marker) {
    program += marker;
    // The fixed seed gives the same bytes for the same program and marker on every run. A program
    // already at 300,000 bytes or more gets the marker but no padding.
    std::mt19937 random(7);
    while (program.size() < 300000) program += static_cast<char>(random() & 0xFF);
    return program;
}

// The custom action runs the client after InstallFinalize, once its file is in place, and only
// when the product is not yet installed. Return="check" makes a non-zero exit code of the client
// fail the installation.
const char* packageSource = R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Epic Games Launcher" Language="1033" Version="1.0.0" Manufacturer="Stand-in"
           UpgradeCode="6E9C1D52-8F8C-4B39-9D1A-3B7F4C0D2A11">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="standin.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="EpicGames" Name="Epic Games">
          <Directory Id="Launcher" Name="Launcher">
            <Directory Id="Portal" Name="Portal">
              <Directory Id="Binaries" Name="Binaries">
                <Directory Id="Win64" Name="Win64">
                  <Component Id="Client" Guid="0C3B5F2E-6A71-4E2B-9A55-1D2E3F405162" Win64="yes">
                    <File Id="ClientExe" Name="EpicGamesLauncher.exe" Source="EpicGamesLauncher.exe" KeyPath="yes"/>
                  </Component>
                </Directory>
              </Directory>
            </Directory>
          </Directory>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Client"/></Feature>
    <CustomAction Id="RunStandIn" FileKey="ClientExe" ExeCommand="--standin" Execute="immediate" Return="check"/>
    <InstallExecuteSequence>
      <Custom Action="RunStandIn" After="InstallFinalize">NOT Installed</Custom>
    </InstallExecuteSequence>
  </Product>
</Wix>
)";

} // namespace

bool available() { return fs::exists(fixture()) && fs::exists("/usr/bin/wixl"); }

// The search starts at index 8, past the slashes of the scheme, so it stops at the first slash
// after the host. With a four-letter host the result starts at index 12, query included.
std::string officialPath(LauncherKind kind) {
    const std::string url = installerURL(kind).value();
    const auto host = url.find('/', std::string("https://").size());
    return url.substr(host);
}

std::string installer(LauncherKind kind, const Options& options) {
    const TempDir work("launcher-standin");
    const std::string marker = "\nKWSTANDIN kind=" + toString(kind) + " exit=" + std::to_string(options.exitCode) +
                               (options.wait ? " wait" : "") + (options.clientWindow ? " window" : "") + "\n";
    const std::string program = padded(slurp(fixture(options.thirtyTwoBit)), marker);
    fs::path unsigned_ = work / "unsigned.exe";
    if (kind == LauncherKind::epic) {
        // The package text names its source as a bare file name, so the program must be written
        // under exactly this name and wixl must run inside the work folder.
        work.write("EpicGamesLauncher.exe", program);
        work.write("package.wxs", packageSource);
        const std::string command = "cd '" + work.path().string() +
                                    "' && /usr/bin/wixl -a x64 -o unsigned.msi package.wxs >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("wixl could not build the stand-in package");
        unsigned_ = work / "unsigned.msi";
    } else {
        work.write("unsigned.exe", program);
    }
    if (!options.sign) return slurp(unsigned_);
    // The signed copy keeps the .msi or .exe extension. The kind's signer row is read even when
    // options.organization is set, since the argument of value_or is evaluated first.
    const fs::path signed_ = work / ("signed" + unsigned_.extension().string());
    (options.root ? *options.root : CodeSigningRoot::shared()).sign(unsigned_, signed_,
                                   options.organization.value_or(installerSigner(kind).value().organization));
    return slurp(signed_);
}

} // namespace kw::test::LauncherStandin
