<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Cli</name>
    <message>
        <source>album %1 could not be listed: %2</source>
        <translation>专辑 %1 无法解析：%2</translation>
    </message>
    <message>
        <source>album %1 not found</source>
        <translation>找不到专辑 %1</translation>
    </message>
    <message>
        <source>album %1 could not be listed: the server answered with HTTP status %2</source>
        <translation>专辑 %1 无法解析：服务器返回 HTTP 状态码 %2</translation>
    </message>
    <message>
        <source>album %1 could not be listed: the reply was not understood (%2)</source>
        <translation>专辑 %1 无法解析：专辑数据格式不正确（%2）</translation>
    </message>
    <message numerus="yes">
        <source>album %1: page(s) %2 could not be listed; %n track(s) missing</source>
        <translation>
            <numerusform>专辑 %1：第%2页获取失败，缺少%n首</numerusform>
        </translation>
    </message>
    <message>
        <source>the argument &quot;%1&quot; is not UTF-8 text</source>
        <translation>参数“%1”不是 UTF-8 文本</translation>
    </message>
    <message>
        <source>%1=&quot;%2&quot; is not an address of the form http://host[:port]</source>
        <translation>%1=“%2”不是 http://host[:port] 形式的地址</translation>
    </message>
    <message>
        <source>unknown argument &quot;%1&quot;</source>
        <translation>未知参数“%1”</translation>
    </message>
    <message>
        <source>%1 needs a folder</source>
        <translation>%1 需要一个文件夹</translation>
    </message>
    <message>
        <source>%1 needs a number from 1 to %2</source>
        <translation>%1 需要 1 到 %2 之间的数字</translation>
    </message>
    <message>
        <source>%1 needs seconds from 0 to %2</source>
        <translation>%1 需要 0 到 %2 之间的秒数</translation>
    </message>
    <message>
        <source>%1 needs seconds above 0, at most %2</source>
        <translation>%1 需要大于 0、不超过 %2 的秒数</translation>
    </message>
    <message>
        <source>--tracks needs track numbers from 1 such as 1,3,5-9</source>
        <translation>--tracks 需要从 1 开始的序号，例如 1,3,5-9</translation>
    </message>
    <message>
        <source>a command is missing</source>
        <translation>缺少命令</translation>
    </message>
    <message>
        <source>unknown command &quot;%1&quot;</source>
        <translation>未知命令“%1”</translation>
    </message>
    <message>
        <source>ALBUM_ID is missing</source>
        <translation>缺少 ALBUM_ID</translation>
    </message>
    <message>
        <source>ALBUM_ID &quot;%1&quot; is not a number</source>
        <translation>ALBUM_ID“%1”不是数字</translation>
    </message>
    <message>
        <source>Usage:
  vortlane-cli list ALBUM_ID [--json]
  vortlane-cli get ALBUM_ID [-o DIR] [-j N] [-x N] [--no-number] [--tracks 1,3,5-9]
                            [--overwrite] [--no-continue] [--quiet] [--tries N]
                            [--retry-wait S] [--timeout S]
  vortlane-cli --help | --version

Lists the free tracks of a Vortlane album, or downloads them.

  list                  one track a line: number, title, play URL, tab-separated
    --json              one JSON array of objects with number, title and url
  get                   downloads the tracks into a folder
    -o, --output DIR    the folder (default: the current directory)
    -j, --jobs N        downloads at once, 1 to 100 (default 5)
    -x, --threads N     connections per download, 1 to 10 (default 1)
    --no-number         no track number before the file names
    --tracks LIST       only these track numbers, e.g. 1,3,5-9
    --overwrite         download a track whose file exists again, under a numbered name
    --no-continue       fetch unfinished tracks of an earlier run from their start
    -q, --quiet         print only failures
    --tries N           attempts of each connection before its download fails, 1 to 100
                        (default 5)
    --retry-wait S      seconds between two attempts, 0 to 3600 (default 5)
    --timeout S         seconds a connection may wait for the server, up to 3600
                        (default 5)
  -h, --help            this text
  -V, --version         the program&apos;s version

When a server refuses every connection or its name is not found, the downloads
still waiting for it fail at once with the same reason.
An unfinished download keeps its file (&quot;.vdl&quot;) and a resume record beside it
(&quot;.vdl.resume&quot;): a failed one, and every one on Ctrl-C, SIGTERM, SIGHUP or
SIGPIPE, or when the program is killed. Running the same command again fetches only
what is missing.

Exit status: 0 every track finished, 1 some failed, 2 bad arguments or the album
could not be listed, 128 + the signal when interrupted (130 Ctrl-C, 143 SIGTERM,
129 SIGHUP, 141 SIGPIPE); a second Ctrl-C ends at once.
VORTLANE_API_BASE (scheme://host[:port]) points the program at another album API.</source>
        <translation>用法：
  vortlane-cli list ALBUM_ID [--json]
  vortlane-cli get ALBUM_ID [-o DIR] [-j N] [-x N] [--no-number] [--tracks 1,3,5-9]
                            [--overwrite] [--no-continue] [--quiet] [--tries N]
                            [--retry-wait S] [--timeout S]
  vortlane-cli --help | --version

列出 Vortlane 专辑的免费音频，或下载它们。

  list                  每行一个音频：序号、标题、播放地址，以制表符分隔
    --json              一个 JSON 数组，元素含 number、title 和 url
  get                   把音频下载到文件夹
    -o, --output DIR    文件夹（默认：当前目录）
    -j, --jobs N        同时下载的任务数，1 到 100（默认 5）
    -x, --threads N     每个任务的连接数，1 到 10（默认 1）
    --no-number         文件名前不加序号
    --tracks LIST       只下载这些序号，例如 1,3,5-9
    --overwrite         文件已存在的音频也重新下载，以编号的新名称保存
    --no-continue       上次未完成的音频从头重新下载
    -q, --quiet         只输出失败
    --tries N           每个连接在下载失败前的尝试次数，1 到 100（默认 5）
    --retry-wait S      两次尝试之间等待的秒数，0 到 3600（默认 5）
    --timeout S         连接等待服务器的秒数，最多 3600（默认 5）
  -h, --help            显示本说明
  -V, --version         显示程序版本

服务器拒绝所有连接或其名称无法解析时，仍在等待该服务器的下载立即以同样的原因失败。

未完成的下载保留其文件（“.vdl”）和旁边的续传记录（“.vdl.resume”）：失败的下载如此，
按 Ctrl-C、收到 SIGTERM、SIGHUP 或 SIGPIPE、或程序被终止时的每个下载也如此。
再次运行同一命令只下载缺少的部分。

退出状态：0 全部完成，1 有音频失败，2 参数错误或专辑无法解析，被信号中断时为 128 + 信号编号
（Ctrl-C 130，SIGTERM 143，SIGHUP 129，SIGPIPE 141）；再按一次 Ctrl-C 立即结束。
VORTLANE_API_BASE（scheme://host[:port]）让程序使用另一个专辑 API。</translation>
    </message>
    <message numerus="yes">
        <source>--tracks: album %1 has %n track(s)</source>
        <translation>
            <numerusform>--tracks：专辑 %1 只有 %n 首</numerusform>
        </translation>
    </message>
    <message>
        <source>--tracks: nothing downloaded, since page(s) %1 of the listing failed and the track numbers after them are not known</source>
        <translation>--tracks：未下载任何音频，因为列表的第%1页获取失败，其后音频的序号无法确定</translation>
    </message>
    <message>
        <source>%1 of %2 track(s) done, %3 failed</source>
        <translation>完成 %1/%2 首，失败 %3 首</translation>
    </message>
    <message>
        <source>cannot write into the folder %1: %2</source>
        <translation>无法写入文件夹 %1：%2</translation>
    </message>
    <message>
        <source>cannot make the folder %1: %2</source>
        <translation>无法创建文件夹 %1：%2</translation>
    </message>
    <message>
        <source>download failed</source>
        <translation>下载失败</translation>
    </message>
    <message>
        <source>Try &quot;vortlane-cli --help&quot;.</source>
        <translation>请运行“vortlane-cli --help”查看用法。</translation>
    </message>
    <message>
        <source>skipped %1 %2: %3 exists</source>
        <translation>跳过 %1 %2：%3 已存在</translation>
    </message>
    <message>
        <source>started %1 %2</source>
        <translation>开始 %1 %2</translation>
    </message>
    <message>
        <source>finished %1 %2: %3</source>
        <translation>完成 %1 %2：%3</translation>
    </message>
    <message>
        <source>failed %1 %2: %3</source>
        <translation>失败 %1 %2：%3</translation>
    </message>
    <message>
        <source>the server has no such file</source>
        <translation>服务器上没有这个文件</translation>
    </message>
    <message>
        <source>the server refused access</source>
        <translation>服务器拒绝访问</translation>
    </message>
    <message>
        <source>server error</source>
        <translation>服务器出错</translation>
    </message>
    <message>
        <source>the server refused the request</source>
        <translation>服务器拒绝了请求</translation>
    </message>
    <message>
        <source>cannot connect to the server</source>
        <translation>无法连接到服务器</translation>
    </message>
    <message>
        <source>the connection to the server broke off</source>
        <translation>与服务器的连接中断</translation>
    </message>
    <message>
        <source>server not found</source>
        <translation>找不到服务器</translation>
    </message>
    <message>
        <source>timed out</source>
        <translation>连接超时</translation>
    </message>
    <message>
        <source>the server&apos;s certificate is not valid</source>
        <translation>服务器的安全证书无效</translation>
    </message>
    <message>
        <source>no secure connection (TLS) could be made</source>
        <translation>无法建立安全连接（TLS）</translation>
    </message>
    <message>
        <source>not enough disk space</source>
        <translation>磁盘空间不足</translation>
    </message>
    <message>
        <source>a file of that name exists</source>
        <translation>同名文件已存在</translation>
    </message>
    <message>
        <source>%1 (HTTP %2)</source>
        <translation>%1（HTTP %2）</translation>
    </message>
    <message>
        <source>%1 (code %2)</source>
        <translation>%1（错误码 %2）</translation>
    </message>
    <message>
        <source>%1/%2 tracks  %3  %4  left %5</source>
        <translation>%1/%2 首  %3  %4  剩余 %5</translation>
    </message>
    <message>
        <source>interrupted: %1 finished, %2 partial kept — run the same command to continue</source>
        <translation>已中断：%1 个完成，保留 %2 个未完成的文件——再次运行同一命令即可继续</translation>
    </message>
    <message>
        <source>another process is downloading this track into the folder</source>
        <translation>另一个进程正在把这首音频下载到该文件夹</translation>
    </message>
</context>
</TS>
