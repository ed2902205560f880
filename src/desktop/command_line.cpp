#include "desktop/command_line.hpp"

#include <sstream>

#include <boost/program_options.hpp>

namespace corvane::desktop {

namespace po = boost::program_options;

Result<CommandLine> parseCommandLine(int argc, const char* const* argv) {
  CommandLine out;
  po::options_description desc("用法: corvane [选项]");
  desc.add_options()("data-dir", po::value(&out.data_dir)->value_name("目录"),
                     "数据/日志目录(默认:环境变量 CORVANE_DATA_DIR → 注册表 DataDir → 程序目录)")(
      "config", po::value(&out.config)->value_name("文件"), "配置文件路径(默认 <数据目录>/config.json)");
  // No guessing: "--data" must not silently mean "--data-dir".
  const int style = po::command_line_style::allow_long | po::command_line_style::long_allow_adjacent |
                    po::command_line_style::long_allow_next | po::command_line_style::allow_long_disguise;
  try {
    po::variables_map vm;
    auto parsed = po::command_line_parser(argc, argv).options(desc).style(style).run();
    // A stray word is as likely a mistyped option as anything else: refuse it rather than ignore it.
    auto rest = po::collect_unrecognized(parsed.options, po::include_positional);
    if (!rest.empty()) throw po::error("无法识别的参数: " + rest.front());
    po::store(parsed, vm);
    po::notify(vm);
  } catch (const po::error& e) {
    std::ostringstream usage;
    usage << desc;
    return Error(ErrorKind::InvalidInput, std::string(e.what()) + "\n" + usage.str());
  }
  return out;
}

}  // namespace corvane::desktop
