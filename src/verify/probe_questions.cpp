#include "verify/probe_questions.hpp"

#include <algorithm>

namespace corvane::verify {

const std::vector<probeQuestion>& builtinQuestions() {
  static const std::vector<probeQuestion> questions{
      {"计算 17 × 23 等于多少?请只输出数字结果。", {"391"}, "数学·乘法"},
      {"从 1 加到 100 的和是多少?请只输出数字。", {"5050"}, "数学·求和"},
      {"数字 2024 的二进制表示是什么?请只输出二进制数字。", {"11111101000"}, "数学·进制换算"},
      {"一个数除以 7 余 3,除以 5 余 2,这个数最小是多少?请只输出数字。", {"17"}, "数学·同余"},
      {"9.9 和 9.11 哪个数值更大?请只输出更大的那个数。", {"9.9"}, "数学·数值比较"},
      {"字符串 hello 反序后是什么?请只输出结果。", {"olleh"}, "字符·反转"},
      {"小写字母表 a 到 z 中,第 10 个字母是什么?请只输出该字母。", {"j"}, "字符·字母序"},
      {"执行这段 Python 代码,输出是什么?\nprint(len(\"hello world\"))\n请只输出结果。", {"11"}, "代码·len 字符串长度"},
      {"执行这段 Python 代码,输出是什么?\nprint(1 < 2 > 3)\n请只输出结果。", {"False"}, "代码·链式比较"},
      {"执行这段 Python 代码,输出是什么?\nprint([x * x for x in range(1, 6)])\n请只输出结果。",
       {"[1, 4, 9, 16, 25]"},
       "代码·列表推导"},
      {"执行这段 Python 代码,输出是什么?\nprint(0.1 + 0.2 == 0.3)\n请只输出结果。", {"False"}, "代码·浮点精度陷阱"},
      {"执行这段 Python 代码,输出是什么?\nprint(\"x\".join([\"a\", \"b\", \"c\"]))\n请只输出结果。",
       {"axbxc"},
       "代码·字符串 join"},
      {"执行这段 Python 代码,输出是什么?\nprint(list(range(2, 11, 3)))\n请只输出结果。", {"[2, 5, 8]"}, "代码·range 步长"},
      {"执行这段 Python 代码,输出是什么?\nprint(0 or 2)\n请只输出结果。", {"2"}, "代码·逻辑短路"},
      {"执行这段 JavaScript 代码,输出是什么?\nconsole.log([1, 2, 3].map(x => x * 2).join(\"-\"))\n请只输出结果。",
       {"2-4-6"},
       "代码·JS map/join"},
      {"如果昨天是星期四,那么后天是星期几?请只输出答案。", {"星期日", "星期天", "周日", "星期七"}, "逻辑·日期推算"},
      {"小明今年比小红大 3 岁。3 年后,小明比小红大几岁?请只输出数字。", {"3"}, "逻辑·年龄陷阱"},
      {"一个房间里开着 3 盏灯。现在关掉其中 2 盏,房间里还有几盏灯?请只输出数字。", {"3"}, "逻辑·数量陷阱"},
      {"汉字「品」由几个相同的部分「口」组成?请只输出数字。", {"3"}, "常识·汉字结构"},
      {"十二生肖按顺序排列,第 8 个生肖是什么?请只输出两个字。", {"羊"}, "常识·十二生肖"},
      {"英文单词 strawberry 中,字母 r 一共出现了几次?请只输出数字。", {"3"}, "区分·逐字母计数"},
      {"执行这段 Python 代码,输出是什么?\nprint(int(\"101\", 2) + 0x1F)\n请只输出结果。", {"36"}, "区分·进制混合运算"},
      {"把这些单词按字母顺序排序,用英文逗号分隔输出:pear, fig, apple, banana, cherry",
       {"apple, banana, cherry, fig, pear"},
       "区分·排序"},
      {"执行这段 Python 代码,输出是什么?\nprint(sum(i for i in range(1, 50) if i % 7 == 0 or i % 11 == 0))\n"
       "请只输出结果。",
       {"306"},
       "区分·多步计算"},
  };
  return questions;
}

std::vector<probeQuestion> probeQuestions(const config::Config& cfg, std::mt19937_64& rng) {
  std::vector<probeQuestion> out = builtinQuestions();
  for (const auto& q : cfg.verify.extra_questions) out.push_back({q.prompt, q.expected, q.note});
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

}  // namespace corvane::verify
