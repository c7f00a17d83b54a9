export { LaunchPage } from "./launch/LaunchPage";
