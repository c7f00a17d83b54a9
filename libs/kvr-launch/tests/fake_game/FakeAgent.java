// A stand-in for an agent given with -javaagent: it leaves its argument for the game to report.
public class FakeAgent {
  public static void premain(String args) {
    System.setProperty("fake.agent", args == null ? "" : args);
  }
}
