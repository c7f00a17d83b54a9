// A stand-in for a loader's installer. Its behaviour comes from "behaviour.properties" inside
// its own jar: `lines` lines printed, `rawAfter` a line that is not UTF-8 after that many,
// `stderr` one line for standard error, `produce` (comma-separated paths below libraries/)
// written, `hang` to start a child and never end, `exit` the status. With
// KVR_FAKE_INSTALLER_RECORD set it writes there its working folder, its arguments, the files it
// found and what stdin gave.
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Properties;
import java.util.stream.Stream;

public class FakeInstaller {
  public static void main(String[] args) throws Exception {
    Properties p = new Properties();
    try (InputStream in = FakeInstaller.class.getResourceAsStream("/behaviour.properties")) {
      if (in != null) p.load(in);
    }
    Path cwd = Paths.get("").toAbsolutePath();
    String record = System.getenv("KVR_FAKE_INSTALLER_RECORD");
    List<String> out = new ArrayList<>();
    out.add("cwd=" + cwd);
    for (String a : args) out.add("arg=" + a);
    try (Stream<Path> walk = Files.walk(cwd)) {
      walk.filter(Files::isRegularFile).map(f -> "file=" + cwd.relativize(f)).sorted().forEach(out::add);
    }
    out.add("stdin=" + System.in.read());
    out.add("pid=" + ProcessHandle.current().pid());
    Process child = null;
    if (Boolean.parseBoolean(p.getProperty("hang", "false"))) {
      child = new ProcessBuilder("sleep", "1000").start();
      out.add("child=" + child.pid());
    }
    if (record != null) Files.write(Paths.get(record), out, StandardCharsets.UTF_8);
    int lines = Integer.parseInt(p.getProperty("lines", "0"));
    int raw = Integer.parseInt(p.getProperty("rawAfter", "-1"));
    for (int i = 1; i <= lines; i++) {
      System.out.println("installer line " + i);
      // A line in Latin-1, which is no UTF-8.
      if (i == raw) System.out.write(new byte[] {'c', 'a', 'f', (byte) 0xE9, '\n'});
    }
    System.out.flush();
    if (p.containsKey("stderr")) System.err.println(p.getProperty("stderr"));
    for (String rel : p.getProperty("produce", "").split(",")) {
      if (rel.isEmpty()) continue;
      Path target = cwd.resolve("libraries").resolve(rel);
      Files.createDirectories(target.getParent());
      Files.writeString(target, "produced " + rel);
    }
    if (child != null) {
      System.out.println("hanging");
      System.out.flush();
      Thread.sleep(Long.MAX_VALUE);
    }
    System.exit(Integer.parseInt(p.getProperty("exit", "0")));
  }
}
