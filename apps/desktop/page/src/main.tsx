import { mountApp } from "./shell/mountApp";

mountApp().catch((e) => console.error(e));
